#include "app/shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <utility>

namespace {

const char kManualName[] = "manual.htm";  // string 1001 of the string table
// xdg-open's exit status when the desktop has nothing that opens the file.
const int kNoApplication = 3;

}  // namespace

void SetApplicationIdentity() {
    QCoreApplication::setApplicationName("Quillwave");
    // Ties the windows to the installed desktop entry (task bar icon, grouping).
    QGuiApplication::setDesktopFileName("org.brassmoor.quillwave");
}

bool OpenWithDesktop(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

namespace {

// Files whose application is being looked up or started: a second Play meanwhile starts nothing.
QSet<QString>& PendingLaunches() {
    static QSet<QString> pending;
    return pending;
}

void Launch(const QString& opener, const QString& path, QObject* context,
            const std::function<void()>& noApplication) {
    // Without a parent: closing the program must not end the player it started.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // xdg-open may wait for the application to end: the launch counts as done once it runs.
    QObject::connect(process, &QProcess::started, [path] { PendingLaunches().remove(path); });
    QObject::connect(process, &QProcess::finished, context,
                     [process, noApplication](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status == QProcess::NormalExit && exitCode == kNoApplication)
                             noApplication();
                     });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, path, noApplication](QProcess::ProcessError e) {
                         if (e != QProcess::FailedToStart)
                             return;
                         PendingLaunches().remove(path);
                         process->deleteLater();
                         noApplication();
                     });
    process->start();
}

}  // namespace

void OpenWithDesktop(const QString& path, QObject* context, std::function<void()> noApplication) {
    // xdg-open only reports whether it found an application by its exit status (3: none), and
    // only after seconds: xdg-mime answers at once whether the file's type has one.
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty()) {
        if (!OpenWithDesktop(path))
            noApplication();
        return;
    }
    if (PendingLaunches().contains(path))
        return;
    PendingLaunches().insert(path);
    const QString mime = QStandardPaths::findExecutable("xdg-mime");
    if (mime.isEmpty()) {
        Launch(opener, path, context, noApplication);
        return;
    }
    auto* query = new QProcess;
    query->setProgram(mime);
    query->setArguments({"query", "default", QMimeDatabase().mimeTypeForFile(path).name()});
    query->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(query, &QProcess::finished, context,
                     [query, opener, path, context, noApplication](int, QProcess::ExitStatus) {
                         const bool none = query->readAllStandardOutput().trimmed().isEmpty();
                         query->deleteLater();
                         if (none) {
                             PendingLaunches().remove(path);
                             noApplication();
                             return;
                         }
                         Launch(opener, path, context, noApplication);
                     });
    QObject::connect(query, &QProcess::errorOccurred, context,
                     [query, opener, path, context, noApplication](QProcess::ProcessError e) {
                         if (e != QProcess::FailedToStart)
                             return;
                         query->deleteLater();
                         Launch(opener, path, context, noApplication);
                     });
    query->start();
}

QString ManualPath() {
    return ManualPathIn(QCoreApplication::applicationDirPath());
}

QString ManualPathIn(const QString& programFolder) {
    const QDir program(programFolder);
    // Beside the program in the build tree; in an install tree (bin/ beside share/) under share/doc.
    QString beside = program.filePath(kManualName);
    QString installed = QDir::cleanPath(program.filePath(QString("../share/doc/quillwave/") + kManualName));
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return installed;
    return beside;
}

void OpenManual(const std::function<void()>& noOpener) {
    // A web page opens in whatever browser there is; only a desktop without an opener fails.
    if (!OpenWithDesktop(ManualPath()))
        noOpener();
}
