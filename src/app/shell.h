// What the desktop does for the program: open documents, the manual.
#pragma once

#include <QString>

// Opens manual.htm from the program's folder with the desktop's default application.
void OpenManual();
// Opens a file with the desktop's default application; false when nothing could be started.
bool OpenWithDesktop(const QString& path);
