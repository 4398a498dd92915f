/*
 * The same help words for Windows: the registry, an HTML manual beside the program, console break
 * keys.
 */
#include "os/system_words.h"

const char* SettingsStoreText() {
    return "the registry";
}

std::string ManualText(const std::string& program) {
    return "manual.htm beside " + program + ".exe";
}

const char* InterruptKeysText() {
    return "Ctrl+C";
}

const char* OtherEndingsText() {
    return "Ctrl+Break and closing the console window";
}
