// Replacing a file so that a crash never leaves it half written.
#pragma once

#include <string>

// Writes contents to a temporary file in the same folder, flushes it to disk and renames it
// over path. Returns false (and leaves any old file as it was) when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& contents);

// Reads a whole file. Returns false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Creates the folder and its parents (mode 0700 for new ones). Returns true when it exists after.
bool MakeDirectories(const std::string& path);

std::string ParentDirectory(const std::string& path);
// An absolute, lexically normal form of path, relative names taken from the current directory.
std::string AbsolutePath(const std::string& path);
