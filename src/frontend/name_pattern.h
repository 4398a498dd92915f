// Date and time in output file names ("-strftime", "Expand date and time in file names"):
// %Y %m %d %H %M %S %j %a %b as strftime writes them, %% for a percent sign.
#pragma once

#include <ctime>
#include <string>

// The name holds a field to expand.
bool HasNamePattern(const std::string& name);

// The name for a file opened at `when` (local time). False, with a sentence in error, for a
// pattern that gives no usable name: a % at the end, an unknown field, an empty file name.
bool ExpandNamePattern(const std::string& pattern, const std::tm& when, std::string& name,
                       std::string& error);

// The same for the present moment.
bool ExpandNamePatternNow(const std::string& pattern, std::string& name, std::string& error);
