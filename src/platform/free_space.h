// Free space for new files.
#pragma once

#include <cstdint>
#include <string>

// Bytes free to an ordinary user on the file system that holds path's folder (its nearest
// existing ancestor); -1 when that cannot be found out.
int64_t FreeBytesFor(const std::string& path);
