/*
 * Windows versions of the same file helpers; UTF-8 paths pass through WideText for the
 * wide-character calls. WriteFileAtomically creates a new temporary file beside the target,
 * flushes it and moves it over the target. The other functions read whole files, test attributes
 * and create or name folders.
 */
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "platform/wide_text_win.h"

namespace {

bool WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so contents go in pieces of at most 1 GiB; a write
        // reporting 0 bytes ends the loop as a failure instead of spinning.
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, piece, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

DWORD Attributes(const std::string& path) {
    // An empty path counts as missing without a system call.
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(WideText(path).c_str());
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
    if (path.empty() || IsDirectory(path))
        return false;
    const std::wstring target = WideText(path);
    // A name of our own beside the file, so the rename stays on one volume.
    const std::wstring temporary = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                                   std::to_wstring(::GetTickCount64()) + L".tmp";
    // CREATE_NEW fails when the name already exists, so no existing file is taken over; share mode
    // 0 keeps others from opening it meanwhile.
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = WriteAll(file, contents.data(), contents.size()) && ::FlushFileBuffers(file);
    ok = ::CloseHandle(file) && ok;
    if (ok)
        ok = ::MoveFileExW(temporary.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
    contents.clear();
    if (IsDirectory(path))
        return false;
    std::FILE* f = ::_wfopen(WideText(path).c_str(), L"rb");
    if (f == nullptr)
        return false;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        contents.append(buffer, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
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
    // Errors are ignored here; the answer comes only from whether the folder exists afterwards.
    std::filesystem::create_directories(WideText(path), ec);
    return IsDirectory(path);
}

std::string ParentDirectory(const std::string& path) {
    const std::string parent = Utf8Text(std::filesystem::path(WideText(path)).parent_path().wstring());
    return parent.empty() ? std::string(".") : parent;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(WideText(path), ec);
    if (ec)
        return path;
    return Utf8Text(p.lexically_normal().wstring());
}
