#include "os/free_space.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "os/stream_name.h"

namespace {

// The magic number statfs gives FAT file systems (vfat, msdos).
constexpr long kMsdosMagic = 0x4d44;

// The nearest existing folder that would hold path; empty when path is empty or odd.
std::filesystem::path HoldingFolder(const std::string& path) {
    if (path.empty())
        return {};
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec)
        return {};
    // The file itself need not exist yet, nor its folder: the nearest existing ancestor counts.
    p = p.parent_path();
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        if (p == p.root_path())
            break;
        p = p.parent_path();
    }
    return p;
}

}  // namespace

int64_t FreeBytesFor(const std::string& path) {
    return FileSystemSpaceFor(path).freeBytes;
}

TFileSystemSpace FileSystemSpaceFor(const std::string& path) {
    TFileSystemSpace space;
    // Where a stream (/dev/stdout) ends up is not known here; its folder is no file system's.
    if (IsStreamName(path))
        return space;
    const std::filesystem::path folder = HoldingFolder(path);
    if (folder.empty())
        return space;
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) == 0)
        space.freeBytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kMsdosMagic)
        space.largestFile = kFatLargestFile;
    return space;
}
