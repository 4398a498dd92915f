// Windows: the program's texts are UTF-8; the system's wide-character calls take UTF-16.
#pragma once

#include <string>

std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);
// Windows' message for an error code, as one line.
std::string SystemErrorText(unsigned long code);
// The C library's errno value nearest to a Windows error code.
int ErrnoOfSystemError(unsigned long code);
