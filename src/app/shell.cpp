#include "app/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace {

const char kManualName[] = "manual.htm";  // string 1001 of the string table

}  // namespace

bool OpenWithDesktop(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void OpenManual() {
    OpenWithDesktop(QDir(QCoreApplication::applicationDirPath()).filePath(kManualName));
}
