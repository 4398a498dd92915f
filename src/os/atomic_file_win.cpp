/*
 * Windows side of the same file calls, working on wide paths made with WideText and turned back
 * with Utf8Text. Links are followed with std::filesystem. A file is replaced through a temporary
 * beside it, flushed to disk and then swapped in with ReplaceFileW or MoveFileExW. Reads open a
 * file only when it is a plain disk file under the size bound.
 */
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "os/atomic_file.h"
#include "os/wide_text_win.h"

namespace {

bool WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so larger contents go in pieces of at most 1 GiB; 3 GiB
        // takes three calls.
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        // A write that reports no bytes ends the loop instead of retrying forever.
        if (!::WriteFile(file, data, piece, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

DWORD Attributes(const std::string& path) {
    // An empty path counts as missing without asking the system.
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(WideText(path).c_str());
}

}  // namespace

std::string LinkTarget(const std::string& path) {
    std::filesystem::path current = WideText(path);
    // Stops at the first name that is no link or cannot be read, or after 40 hops, and returns
    // that name.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(current, ec))
            break;
        const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec)
            break;
        // A relative link target is taken from the link's own folder: a link a\b that points to c
        // goes on to a\c.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return Utf8Text(current.wstring());
}

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
    if (path.empty())
        return false;
    // Through a link to its file; a folder or a device is never replaced.
    const std::wstring target = WideText(LinkTarget(path));
    const DWORD old = ::GetFileAttributesW(target.c_str());
    const bool exists = old != INVALID_FILE_ATTRIBUTES;
    if (exists && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return false;
    // A name of our own beside the file, so the rename stays on one volume.
    const std::wstring temporary = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                                   std::to_wstring(::GetTickCount64()) + L".tmp";
    // CREATE_NEW fails when the name already exists, and a share mode of 0 keeps others from
    // opening the temporary while it is written.
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = WriteAll(file, contents.data(), contents.size()) && ::FlushFileBuffers(file);
    // The handle is closed even after a failed write or flush, and a failed close also fails the
    // call.
    ok = ::CloseHandle(file) && ok;
    // An existing file keeps its attributes and access rights.
    if (ok && exists)
        ok = ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr);
    else if (ok)
        ok = ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    // On failure only the temporary is deleted; the target keeps its old contents.
    if (!ok) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

namespace {

std::string TooLarge(size_t maxBytes) {
    if (maxBytes >= (size_t{1} << 20) && maxBytes % (size_t{1} << 20) == 0)
        return "it is larger than " + std::to_string(maxBytes >> 20) + " MiB.";
    return "it is larger than " + std::to_string(maxBytes) + " bytes.";
}

// A plain file of at most maxBytes opened for reading, or INVALID_HANDLE_VALUE with why in
// problem. Pipes and devices are refused before anything waits on them.
HANDLE OpenPlainFile(const std::string& path, size_t maxBytes, std::string& problem) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so it can be refused below as not a plain
    // file; the sharing flags leave the file open to others in the meantime.
    HANDLE file = ::CreateFileW(WideText(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = SystemErrorText(::GetLastError()) + ".";
        return file;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    // GetFileType refuses pipes and character devices, which a read could block on.
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        problem = "it is not a plain file.";
    } else if (!::GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        problem = TooLarge(maxBytes);
    } else {
        return file;
    }
    ::CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

std::string SettingsFileProblem(const std::string& path, size_t maxBytes) {
    std::string problem;
    HANDLE file = OpenPlainFile(path, maxBytes, problem);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    return problem.empty() ? problem : "Could not read \"" + path + "\": " + problem;
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string* problem, size_t maxBytes) {
    contents.clear();
    const auto fail = [&](const std::string& why) {
        if (problem != nullptr)
            *problem = "Could not read \"" + path + "\": " + why;
        contents.clear();
        return false;
    };
    std::string why;
    HANDLE file = OpenPlainFile(path, maxBytes, why);
    if (file == INVALID_HANDLE_VALUE)
        return fail(why);
    struct TClose {
        HANDLE file;
        ~TClose() { ::CloseHandle(file); }
    } closer{file};
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof(buffer), &n, nullptr))
            return fail(SystemErrorText(::GetLastError()) + ".");
        if (n == 0)
            return true;
        // A file that grows while it is read is cut at the same bound.
        if (contents.size() + n > maxBytes)
            return fail(TooLarge(maxBytes));
        contents.append(buffer, n);
    }
}

bool FileExists(const std::string& path) {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectories(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    // The error is ignored; success is judged by whether the folder exists afterwards, so a folder
    // that was already there counts too.
    std::filesystem::create_directories(WideText(path), ec);
    return IsDirectory(path);
}

std::string ParentDirectory(const std::string& path) {
    const std::string parent = Utf8Text(std::filesystem::path(WideText(path)).parent_path().wstring());
    // A bare name has no parent and gets the current folder: "a.txt" gives ".".
    return parent.empty() ? std::string(".") : parent;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(WideText(path), ec);
    // When no absolute form can be made, the path is returned as given.
    if (ec)
        return path;
    // lexically_normal drops "." and "..": C:\x\..\y becomes C:\y.
    return Utf8Text(p.lexically_normal().wstring());
}
