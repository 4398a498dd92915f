// The words the help texts use for this system's places and keys, so that each system's
// programs speak of what their users have.
#pragma once

#include <string>

// Where the settings' keys below HKEY_CURRENT_USER are kept.
const char* SettingsStoreText();
// How a program's manual is opened, for example "man quillwave-cli".
std::string ManualText(const std::string& program);
// The keys that interrupt a console program (exit status 130).
const char* InterruptKeysText();
// What else ends a console program, its recording finished, with status 0.
const char* OtherEndingsText();
