// printf formatting into text, as every number the windows show is built.
#pragma once

#include <string>

// At most 2047 characters; the C locale's "." is used whatever the user's locale.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
