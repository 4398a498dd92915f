// The one way a file is written under a temporary name before it replaces its target: hidden
// beside it, in its folder, so that the rename stays on one file system.
#pragma once

#include <string>

// The folder part of path with its separator, or empty.
std::string FolderOf(const std::string& path);
// "." + the base name (cut at a character boundary so the whole name fits) + ".".
std::string TemporaryPrefixFor(const std::string& target);
// A name nobody uses yet: the prefix and kTemporaryDigits hex digits.
std::string TemporaryNameFor(const std::string& target);
constexpr size_t kTemporaryDigits = 8;
// Removes the temporaries a killed writer of target left there.
void RemoveStaleTemporaries(const std::string& target);
