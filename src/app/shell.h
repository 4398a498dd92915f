// What the desktop does for the program: open documents, the manual.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

// Names the program to the desktop. Window and message-box captions stay exactly as given: no
// display name is set, which the desktop's window titles would otherwise get appended.
void SetApplicationIdentity();
// manual.htm in the program's folder (the build tree), else where an install puts it beside the
// program's bin/: ../share/doc/quillwave/manual.htm. ManualPathIn does it for any program folder.
QString ManualPath();
QString ManualPathIn(const QString& programFolder);
// Opens ManualPath() with the desktop's default application; noOpener runs where nothing could
// be started.
void OpenManual(const std::function<void()>& noOpener);
// Opens a file with the desktop's default application; false when nothing could be started.
bool OpenWithDesktop(const QString& path);
// The same, telling afterwards when the desktop has no application for the file: noApplication
// runs later, while context still exists. A file whose launch is still pending is not launched
// again.
void OpenWithDesktop(const QString& path, QObject* context, std::function<void()> noApplication);
