/*
 * Linux half of the file calls: thin wrappers over POSIX calls that give -1 with errno, an errno
 * value, or a byte count, with every open made close-on-exec. Opening is split by what a name may
 * be (a new temporary, a stream, FIFO or device, an existing regular file), and each path refuses
 * or goes non-blocking where an open could wait. Temporaries are tied to their writer through
 * flock: HoldFile takes a shared lock, and RemoveStaleFiles removes a file only when it can take
 * an exclusive one without waiting.
 */
#include "os/file_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "os/atomic_file.h"
#include "os/stream_name.h"

// Only the slash ends a folder here; a backslash is an ordinary file-name character.
const char kFolderSeparators[] = "/";

namespace {

// Temporaries younger than this may belong to a writer that has not locked its own yet.
constexpr time_t kStaleSeconds = 2;

// Never a child process's, whatever it runs.
constexpr int kPrivate = O_CLOEXEC;

}  // namespace

TFileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    // Device and inode come from stat, which follows links, so a link and its target share one
    // identity.
    return TFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

TFileStatus StatusOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    const TFileKind kind = S_ISREG(st.st_mode)   ? TFileKind::Regular
                           : S_ISDIR(st.st_mode) ? TFileKind::Directory
                                                 : TFileKind::Other;
    // The mask keeps permission, set-id and sticky bits and drops the file-type bits, so the value
    // can go straight to chmod in KeepMode.
    return TFileStatus{kind, static_cast<uint32_t>(st.st_mode & 07777)};
}

// Linux has no device-name syntax: every name is a path.
bool IsDeviceName(const std::string&) {
    return false;
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat st {};
    // 0222 is the write bit of owner, group and others: mode 0444 counts as read-only, 0644 does
    // not; folders and names stat cannot read are not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

int ReplaceError(const std::string& path) {
    // A file this user may not write is not replaced either; nor one that nobody may write, which
    // root could write, but which its owner made read-only.
    if (::access(path.c_str(), W_OK) != 0)
        return errno;
    return IsReadOnlyFile(path) ? EACCES : 0;
}

int CreateExclusive(const std::string& path) {
    // O_EXCL with O_CREAT gives EEXIST for any existing name, a link included; the 0666 mode is
    // narrowed by the umask.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kPrivate, 0666);
}

// A stream name is the program's own descriptor, shared with whoever redirected it (an appending
// log stays appended to), so it stays as it is. A FIFO or device is kept non-blocking so that a
// reader that stops reading cannot hold a write for ever.
int OpenSpecial(const std::string& name) {
    const int stream = StreamDescriptorOf(name);
    // F_DUPFD_CLOEXEC gives a copy numbered 3 or higher, so closing it later leaves the standard
    // stream itself open.
    if (stream >= 0)
        return ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
    // With O_NONBLOCK, a FIFO without a reader fails at once with ENXIO instead of waiting;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    return ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | kPrivate);
}

int OpenRegularTruncated(const std::string& path) {
    // Looked at first, so that nothing else is even opened; the check after the open covers a
    // swap in between.
    struct stat st {};
    // lstat sees a link itself, so a link is refused here along with FIFOs and devices; a name
    // that does not exist passes and is created below.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = ESPIPE;
        return -1;
    }
    // No O_TRUNC: nothing is emptied until fstat has shown that the opened object is a regular
    // file.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | kPrivate, 0666);
    if (fd < 0) {
        // ENXIO is a reader-less FIFO under O_NONBLOCK and ELOOP is O_NOFOLLOW meeting a link;
        // both mean "not a regular file" to the caller.
        if (errno == ENXIO || errno == ELOOP)
            errno = ESPIPE;
        return -1;
    }
    // err is fstat's errno, ESPIPE for a non-regular object, else 0; a failed truncate replaces
    // the 0.
    int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? ESPIPE : 0;
    if (err == 0 && ::ftruncate(fd, 0) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        // Set again after close, which may change errno.
        errno = err;
        return -1;
    }
    return fd;
}

int OpenForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | kPrivate);
}

int OpenForWriting(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_NOCTTY | kPrivate);
}

int OpenPlainFile(const std::string& path, uint64_t& size, std::string& problem) {
    // Without O_NONBLOCK, opening a pipe nobody writes to would wait for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | kPrivate);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // The strerror text plus a period, e.g. "No such file or directory.".
        problem = std::string(std::strerror(errno)) + ".";
    } else if (!S_ISREG(st.st_mode)) {
        problem = "it is not a plain file.";
    } else {
        // size is written only on success.
        size = static_cast<uint64_t>(st.st_size);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

int CloseDescriptor(int fd) {
    // After EINTR the descriptor is gone all the same on Linux.
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

int64_t WriteSome(int fd, const void* data, size_t bytes) {
    return ::write(fd, data, bytes);
}

int64_t WriteSomeAt(int fd, const void* data, size_t bytes, uint64_t offset) {
    return ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
}

int64_t WriteSomeOfTwo(int fd, const void* first, size_t firstBytes, const void* second, size_t secondBytes) {
    // The const_cast is there only because iovec holds a non-const pointer; writev takes the first
    // piece fully before any of the second.
    iovec parts[2] = {{const_cast<void*>(first), firstBytes}, {const_cast<void*>(second), secondBytes}};
    return ::writev(fd, parts, 2);
}

int64_t ReadSome(int fd, void* data, size_t bytes) {
    return ::read(fd, data, bytes);
}

int WaitWritable(int fd, int timeoutMs) {
    // 1 when the descriptor can take bytes, 0 after the timeout, -1 with errno; a negative timeout
    // waits without limit.
    pollfd wait{fd, POLLOUT, 0};
    return ::poll(&wait, 1, timeoutMs);
}

bool IsSeekableDescriptor(int fd) {
    // lseek fails with ESPIPE on pipes, FIFOs and sockets, so any non-negative offset means
    // seekable.
    return ::lseek(fd, 0, SEEK_CUR) >= 0;
}

int64_t DescriptorSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 ? -1 : static_cast<int64_t>(st.st_size);
}

bool TruncateDescriptor(int fd, uint64_t bytes) {
    return ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
}

int SyncDescriptor(int fd) {
    // EINVAL comes from a file or file system that cannot sync and EROFS from a read-only one;
    // fdatasync skips metadata not needed to read the data back.
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR)
        return errno;
    return 0;
}

int SyncByName(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | kPrivate);
    if (fd < 0)
        return errno;
    // The sync's result is returned; the close after it does not change it.
    const int err = SyncDescriptor(fd);
    ::close(fd);
    return err;
}

void SyncFolder(const std::string& folder) {
    // An empty folder means the current one; failure to open or sync is silent.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | kPrivate);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

bool IsUnlinked(int fd) {
    struct stat st {};
    // st_nlink is 0 once every name of the open file has been removed.
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

void KeepMode(const std::string& path, uint32_t mode) {
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

int RenameReplacing(const std::string& from, const std::string& to) {
    // rename swaps the name in one step when to exists; across file systems it fails with EXDEV.
    return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

void RemoveRegularFile(const std::string& path) {
    struct stat st {};
    // A link, folder or FIFO of that name is left where it is.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.c_str());
}

int HoldFile(const std::string& path, const TFileIdentity& identity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | kPrivate);
    // The lock is taken only when the name still leads to the identity the caller recorded; the
    // descriptor is returned whether or not it was locked.
    if (fd >= 0 && IdentityOf(path) == identity)
        ::flock(fd, LOCK_SH);
    return fd;
}

void RemoveStaleFiles(const std::string& folder, const std::string& prefix, size_t digits) {
    // An empty folder means the current one, matching the bare names built below.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // With prefix "tmp-" and digits 8, "tmp-0a1b2c3d" matches; "tmp-0A1B2C3D", "tmp-123" and
        // "tmp-0a1b2c3dx" are skipped, since only lowercase hex of the exact length passes.
        if (name.size() != prefix.size() + digits || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
            continue;
        }
        // No separator is added, so folder must end in one or be empty.
        const std::string path = folder + name;
        // O_NONBLOCK keeps a FIFO of that name from holding the open; O_NOFOLLOW skips links.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | kPrivate);
        if (fd < 0)
            continue;
        // This user's, unlocked (a running writer holds a lock on its own), not fresh, and still
        // the file of that name.
        struct stat held {};
        struct stat named {};
        // LOCK_NB makes a held file be skipped at once instead of waited on; the later lstat
        // compares device and inode, so a name that was replaced after the open is not removed.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::time(nullptr) - held.st_mtime >= kStaleSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}

bool FollowLinkOnce(const std::string& path, std::string& next) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    // One byte more than the reported length (256 bytes when st_size is 0), so a result that fills
    // the buffer shows the target changed and is refused.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size())
        return false;
    target.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // Relative targets are resolved from the link's folder: "a/b/link" pointing to "x" gives
    // "a/b/x"; a target in "/" or a link named without a folder gives the target as it stands.
    next = target.front() == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    return true;
}

bool MakeDirectories(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    std::filesystem::path partial;
    // Each prefix is made in turn: "/a/b" makes "/", "/a", "/a/b" where missing, mode 0700 less
    // the umask; EEXIST from a racing creator is not a failure.
    for (const auto& part : std::filesystem::path(path)) {
        partial /= part;
        if (!std::filesystem::exists(partial, ec)) {
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    // The answer comes from the final path: a file already of that name gives false.
    return IsDirectory(path);
}

std::string ParentDirectory(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    // "take.wav" has no folder part, so "." is returned.
    return parent.empty() ? std::string(".") : parent;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    // absolute joins a relative path to the current folder without looking at the disk;
    // lexically_normal works on text, so "/x/./y/../z" becomes "/x/z". On error the path comes
    // back unchanged.
    return p.lexically_normal().string();
}
