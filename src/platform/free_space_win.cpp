#include <windows.h>

#include <filesystem>

#include "platform/free_space.h"
#include "platform/wide_text_win.h"

int64_t FreeBytesFor(const std::string& path) {
    if (path.empty())
        return -1;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(WideText(path), ec).lexically_normal();
    if (ec)
        return -1;
    // The file itself need not exist yet, nor its folder: the nearest existing ancestor counts.
    p = p.parent_path();
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        if (p == p.root_path())
            break;
        p = p.parent_path();
    }
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<int64_t>(available.QuadPart);
}
