#include "os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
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

std::string LinkTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size())
            return current;
        target.resize(static_cast<size_t>(n));
        current = target.front() == '/' ? target : ParentDirectory(current).append("/").append(target);
    }
    return current;
}

namespace {

std::string TooLarge(size_t maxBytes) {
    if (maxBytes >= (size_t{1} << 20) && maxBytes % (size_t{1} << 20) == 0)
        return "it is larger than " + std::to_string(maxBytes >> 20) + " MiB.";
    return "it is larger than " + std::to_string(maxBytes) + " bytes.";
}

// A new file beside path that nobody else has, opened for writing; mode as open() takes it,
// so the umask applies without being changed. -1 when none could be made.
int CreateTemporaryBeside(const std::string& path, std::string& name) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".%08x%04x", random(), counter++ & 0xffff);
        name = path + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
    if (path.empty())
        return false;
    // Dotfiles kept elsewhere and linked in stay linked: the file the link names is replaced.
    const std::string target = LinkTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return false;
    std::string temporary;
    const int fd = CreateTemporaryBeside(target, temporary);
    if (fd < 0)
        return false;
    bool ok = !exists || ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && WriteAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd =
        ::open(ParentDirectory(AbsolutePath(target)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

namespace {

// Opens path for reading without waiting for a writer; a plain file of at most maxBytes, or
// -1 with why in problem.
int OpenPlainFile(const std::string& path, size_t maxBytes, std::string& problem) {
    // Without O_NONBLOCK, opening a pipe nobody writes to would wait for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        problem = std::string(std::strerror(errno)) + ".";
    } else if (!S_ISREG(st.st_mode)) {
        problem = "it is not a plain file.";
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        problem = TooLarge(maxBytes);
    } else {
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

}  // namespace

std::string SettingsFileProblem(const std::string& path, size_t maxBytes) {
    std::string problem;
    const int fd = OpenPlainFile(path, maxBytes, problem);
    if (fd >= 0)
        ::close(fd);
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
    const int fd = OpenPlainFile(path, maxBytes, why);
    if (fd < 0)
        return fail(why);
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } closer{fd};
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::string(std::strerror(errno)) + ".");
        if (n == 0)
            return true;
        // A file that grows while it is read is cut at the same bound.
        if (contents.size() + static_cast<size_t>(n) > maxBytes)
            return fail(TooLarge(maxBytes));
        contents.append(buffer, static_cast<size_t>(n));
    }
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
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return IsDirectory(path);
}

std::string ParentDirectory(const std::string& path) {
    std::filesystem::path p(path);
    std::string parent = p.parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    return p.lexically_normal().string();
}
