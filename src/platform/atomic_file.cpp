/*
 * POSIX versions of the file helpers. WriteFileAtomically writes a temporary file beside the
 * target, syncs it, renames it over the target and then syncs the folder it finds through
 * ParentDirectory and AbsolutePath. The other functions read whole files, test paths and create
 * folder chains.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked or be interrupted by a signal; the loop advances
        // past what was taken and retries on EINTR.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
    if (path.empty() || IsDirectory(path))
        return false;
    // The temporary file sits in the target's folder, so rename stays on one file system and
    // replaces the file in one step.
    std::string tmpl = path + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    // mkstemp creates 0600; a replaced file keeps the usual permissions of new files.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    bool ok = WriteAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
    // close runs even after a failed write, and its own failure also fails the call.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(ParentDirectory(AbsolutePath(path)).c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
    contents.clear();
    if (IsDirectory(path))
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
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
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    std::filesystem::path p(path);
    std::filesystem::path partial;
    for (const auto& part : p) {
        partial /= part;
        if (!std::filesystem::exists(partial, ec)) {
            // For /a/b the loop tries /, /a and /a/b; EEXIST is accepted for a folder made
            // meanwhile, and the final check rejects a last part that is a file.
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return IsDirectory(path);
}

std::string ParentDirectory(const std::string& path) {
    std::filesystem::path p(path);
    std::string parent = p.parent_path().string();
    // A bare name such as notes.txt has no parent part and yields the current directory.
    return parent.empty() ? std::string(".") : parent;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    return p.lexically_normal().string();
}
