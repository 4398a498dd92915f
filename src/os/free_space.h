// Free space for new files, and how large a file may grow there.
#pragma once

#include <cstdint>
#include <string>

// Bytes free to an ordinary user on the file system that holds path's folder (its nearest
// existing ancestor); -1 when that cannot be found out (a stream such as /dev/stdout).
int64_t FreeBytesFor(const std::string& path);

struct TFileSystemSpace {
    int64_t freeBytes = -1;   // as FreeBytesFor
    int64_t largestFile = 0;  // the largest size a file may have there; 0 for no such limit
};

// Both at once, for the file system that would hold path.
TFileSystemSpace FileSystemSpaceFor(const std::string& path);

// The largest file FAT file systems hold: 4 GiB - 1.
constexpr int64_t kFatLargestFile = 4294967295LL;
