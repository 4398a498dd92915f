/*
 * Finds how much room is left, and whether FAT's size limit applies, for the folder that would
 * hold a path. The path is made absolute, then climbed up to its nearest existing ancestor. That
 * folder's volume is asked for the bytes available to this user and for the name of its file
 * system.
 */
#include <windows.h>

#include <filesystem>

#include "os/free_space.h"
#include "os/wide_text_win.h"

int64_t FreeBytesFor(const std::string& path) {
    return FileSystemSpaceFor(path).freeBytes;
}

TFileSystemSpace FileSystemSpaceFor(const std::string& path) {
    TFileSystemSpace space;
    if (path.empty())
        return space;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(WideText(path), ec).lexically_normal();
    if (ec)
        return space;
    // The file itself need not exist yet, nor its folder: the nearest existing ancestor counts.
    p = p.parent_path();
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        if (p == p.root_path())
            break;
        p = p.parent_path();
    }
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr))
        space.freeBytes = static_cast<int64_t>(available.QuadPart);
    // FAT keeps sizes in 32 bits.
    wchar_t volume[MAX_PATH] = {};
    wchar_t system[MAX_PATH] = {};
    if (::GetVolumePathNameW(p.c_str(), volume, MAX_PATH) &&
        ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH) &&
        std::wstring(system).rfind(L"FAT", 0) == 0) {
        space.largestFile = kFatLargestFile;
    }
    return space;
}
