// Where this user's files of the program live.
#pragma once

#include <string>

// $XDG_CONFIG_HOME/quillwave when XDG_CONFIG_HOME is an absolute path, else ~/.config/quillwave.
std::string UserSettingsFolder();
