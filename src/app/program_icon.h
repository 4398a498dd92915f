// The program's picture: the window, the tray and the desktop's menu show the same one.
#pragma once

#include <QIcon>

// The installed icon drawn at the usual sizes; while recording, with a red dot in its corner.
QIcon ProgramIcon(bool recording);
