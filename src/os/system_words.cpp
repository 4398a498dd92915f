/*
 * The help texts' words for a system with XDG settings, man pages and Unix signals.
 */
#include "os/system_words.h"

const char* SettingsStoreText() {
    return "$XDG_CONFIG_HOME/quillwave/registry.reg (~/.config/quillwave/registry.reg)";
}

std::string ManualText(const std::string& program) {
    return "man " + program;
}

const char* InterruptKeysText() {
    return "Ctrl+C";
}

const char* OtherEndingsText() {
    return "SIGTERM and SIGHUP";
}
