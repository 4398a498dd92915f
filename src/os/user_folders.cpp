/*
 * Picks the settings folder; a relative XDG_CONFIG_HOME is ignored, and without HOME the current
 * folder stands in.
 */
#include "os/user_folders.h"

#include <cstdlib>

std::string UserSettingsFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.config";
    }
    return base + "/quillwave";
}
