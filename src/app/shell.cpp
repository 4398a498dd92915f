#include "app/shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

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

void OpenWithDesktop(const QString& path, QObject* context, std::function<void()> noApplication) {
    // xdg-open only reports whether it found an application by its exit status (3: none), and
    // with some desktops it waits for the application to end: it is watched, never waited for.
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty()) {
        if (!OpenWithDesktop(path))
            noApplication();
        return;
    }
    // Without a parent: closing the program must not end the player it started.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, context,
                     [process, noApplication](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status == QProcess::NormalExit && exitCode == kNoApplication)
                             noApplication();
                     });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [process, noApplication](QProcess::ProcessError e) {
                         if (e != QProcess::FailedToStart)
                             return;
                         process->deleteLater();
                         noApplication();
                     });
    process->start();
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

void OpenManual() {
    OpenWithDesktop(ManualPath());
}
