// Replacing a file so that a crash never leaves it half written.
#pragma once

#include <string>

#include <cstddef>

// Writes contents to a temporary file in the same folder, flushes it to disk and renames it
// over path. A path that is a symbolic link keeps its link: the file it points to is replaced.
// An existing file keeps its permissions; a new one gets those of new files. Returns false
// (and leaves any old file as it was) when any step fails, or when what is there is no plain
// file (a device, a pipe, a folder).
bool WriteFileAtomically(const std::string& path, const std::string& contents);

// What settings files may hold at most: more is no settings file of ours.
constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

// Reads a whole plain file of at most maxBytes. Never blocks on a pipe or a device: those
// are refused, as are larger files. Returns false with a sentence in problem (naming the
// file) when the file cannot be opened or read or is refused.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string* problem = nullptr,
                   size_t maxBytes = kMaxSettingsFileBytes);

// Why path cannot be read as a settings file (not there, no plain file, larger than maxBytes),
// as a sentence naming it; empty when it can. It only looks, without blocking.
std::string SettingsFileProblem(const std::string& path, size_t maxBytes = kMaxSettingsFileBytes);

// The path calls below are each system's own (file_calls.cpp, file_calls_win.cpp).

// The file a path names once its symbolic links have been followed (at most 40), also when
// that file does not exist yet.
std::string LinkTarget(const std::string& path);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Creates the folder and its parents (mode 0700 for new ones). Returns true when it exists after.
bool MakeDirectories(const std::string& path);

std::string ParentDirectory(const std::string& path);
// An absolute, lexically normal form of path, relative names taken from the current directory.
std::string AbsolutePath(const std::string& path);
