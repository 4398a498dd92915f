#include "app/shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace {

const char kManualName[] = "manual.htm";  // string 1001 of the string table

}  // namespace

void SetApplicationIdentity() {
    QCoreApplication::setApplicationName("Quillwave");
    // Ties the windows to the installed desktop entry (task bar icon, grouping).
    QGuiApplication::setDesktopFileName("org.brassmoor.quillwave");
}

bool OpenWithDesktop(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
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
