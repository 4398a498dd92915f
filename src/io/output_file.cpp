#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/engine_error.h"
#include "core/random_number.h"
#include "io/write_error.h"
#include "os/atomic_file.h"
#include "os/foreign_link.h"

namespace {

TFileIdentity IdentityOfStat(const struct stat& st) {
    return TFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

// The file a link points to, so that replacing it keeps the link; the name itself otherwise.
std::string Resolved(const std::string& name) {
    char buffer[PATH_MAX];
    if (::realpath(name.c_str(), buffer) == nullptr)
        return name;
    return buffer;
}

// A temporary name is "." + base + "." + 8 hex digits; the base is cut so that the name still
// fits NAME_MAX, at a character boundary.
constexpr size_t kTemporaryExtra = 10;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string TemporaryPrefixFor(const std::string& resolved) {
    const size_t slash = resolved.rfind('/');
    std::string base = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    if (base.size() + kTemporaryExtra > NAME_MAX) {
        size_t keep = NAME_MAX - kTemporaryExtra;
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
            --keep;
        base.resize(keep);
    }
    return "." + base + ".";
}

// A name nobody uses yet, hidden beside the file it will replace.
std::string TemporaryNameFor(const std::string& resolved) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", RandomNumber());
    return FolderOf(resolved) + TemporaryPrefixFor(resolved) + suffix;
}

// Temporaries younger than this may belong to a recording that has not locked its own yet.
constexpr time_t kStaleSeconds = 2;

// Removes the temporaries a killed recording of this target left: this user's, of this
// program's pattern, unlocked (a running recording holds a lock on its own) and not fresh.
void RemoveStaleTemporaries(const std::string& resolved) {
    const std::string folder = FolderOf(resolved);
    const std::string prefix = TemporaryPrefixFor(resolved);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
            continue;
        }
        const std::string path = folder + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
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

// Puts a file's data on the disk by its name; 0 or an errno value.
int SyncByName(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    // File systems that cannot sync lose nothing a kill would not.
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
        err = errno;
    ::close(fd);
    return err;
}

// The new name of a file reaches the disk with its folder.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// In a folder with the sticky bit only the owner of a file or of the folder may replace it.
bool IsOthersInStickyFolder(const std::string& resolved, const struct stat& file) {
    struct stat folder {};
    const std::string name = FolderOf(resolved);
    if (::stat(name.empty() ? "." : name.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
        return false;
    const uid_t me = ::geteuid();
    return me != 0 && file.st_uid != me && folder.st_uid != me;
}

// The reason a file in the way cannot be replaced, as a sentence; empty when it can.
std::string StickyFolderProblem(const std::string& fileName) {
    struct stat st {};
    const std::string resolved = Resolved(fileName);
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsOthersInStickyFolder(resolved, st))
        return "";
    return "Could not replace \"" + fileName +
           "\": it belongs to another user, and in this shared folder only its owner may replace it.";
}

// Where a link that points to nothing yet points; the name itself for anything else.
std::string DanglingLinkTarget(const std::string& name) {
    struct stat st {};
    char target[PATH_MAX];
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return name;
    const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return name;
    target[n] = '\0';
    if (target[0] == '/')
        return target;
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string(target) : name.substr(0, slash + 1) + target;
}

// The descriptor a stream name stands for, or -1 for any other name.
// Opens a FIFO or device without waiting for a reader, and keeps it non-blocking so that a
// reader that stops reading cannot hold a write for ever. A stream name is the program's own
// descriptor, shared with whoever redirected it (an appending log stays appended to), so it
// stays as it is.
int OpenSpecial(const std::string& name) {
    const int stream = StreamDescriptorOf(name);
    if (stream >= 0)
        return ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
    return ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

[[noreturn]] void ThrowStreamError(const std::string& name, int err) {
    const std::string quoted = "\"" + name + "\"";
    if (err == ETIMEDOUT) {
        throw EEngineError("Could not write to " + quoted + ": nothing has read from it for " +
                           std::to_string(TOutputFile::kStreamStall.count() / 1000) + " seconds.");
    }
    if (err == EPIPE)
        throw EEngineError("Could not write to " + quoted + ": nothing reads from it any more.");
    ThrowWriteError(name, err);
}

}  // namespace

TFileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return IdentityOfStat(st);
}

std::string CreateErrorText(const std::string& fileName, int err) {
    const std::string quoted = "\"" + fileName + "\"";
    switch (err) {
        case ESPIPE:
            return "Could not record to " + quoted +
                   ": this format needs a regular file it can go back in, and it is not one.";
        case ENXIO:
            return "Could not record to " + quoted + ": nothing is reading from it.";
        case EBADF:
            return "Could not record to " + quoted + ": the program was not given that stream.";
        case EBUSY:
            return "Could not record to " + quoted + ": another recording is being written to it.";
        case EACCES:
            if (std::string foreign = ForeignLinkProblem(fileName); !foreign.empty())
                return foreign;
            return WriteErrorText(fileName, err);
        case EPERM:
            if (std::string sticky = StickyFolderProblem(fileName); !sticky.empty())
                return sticky;
            return WriteErrorText(fileName, err);
        default:
            return WriteErrorText(fileName, err);
    }
}

int TOutputPath::Plan(const std::string& name, bool needSeek) {
    Reset();
    target = name;
    resolved = name;
    if (name.empty())
        return ENOENT;
    // Never resolved to the file a shell redirected it to: replacing that would lose it.
    if (IsStreamName(name)) {
        if (needSeek)
            return ESPIPE;
        special = true;
        return 0;
    }
    // A link another user left in a shared folder is not followed, as the kernel's protection
    // would not follow it; CreateErrorText says why.
    if (!ForeignLinkProblem(name).empty())
        return EACCES;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        // A new file, created exclusively by whoever writes it; through a link that points nowhere
        // yet, where the link points.
        resolved = DanglingLinkTarget(name);
        RemoveStaleTemporaries(resolved);
        return lock.Take(resolved);
    }
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode)) {
        if (needSeek)
            return ESPIPE;
        special = true;
        return 0;
    }
    // A file its owner may not write is not replaced either.
    if (::access(name.c_str(), W_OK) != 0)
        return errno;
    replacing = true;
    resolved = Resolved(name);
    // Found out now rather than when the first audio arrives.
    if (IsOthersInStickyFolder(resolved, st))
        return EPERM;
    RemoveStaleTemporaries(resolved);
    keepMode = static_cast<uint32_t>(st.st_mode & 07777);
    temporary = TemporaryNameFor(resolved);
    // Settled now: the rename comes with the first audio, where nothing is allocated.
    folder = FolderOf(resolved);
    return lock.Take(resolved);
}

void TOutputPath::Replan() {
    if (replacing)
        temporary = TemporaryNameFor(resolved);
}

void TOutputPath::Created() {
    created = true;
    identity = IdentityOf(Path());
    // The new file keeps the permissions of the one it replaces.
    if (replacing)
        ::chmod(temporary.c_str(), static_cast<mode_t>(keepMode));
    HoldTemporary();
}

void TOutputPath::HoldTemporary() {
    if (!replacing || holdFd >= 0)
        return;
    // A lock on the temporary tells a later start that it is not a killed recording's.
    holdFd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (holdFd >= 0 && IdentityOf(temporary) == identity)
        ::flock(holdFd, LOCK_SH);
}

bool TOutputPath::Holds(const std::string& name) const {
    if (!created || !identity.known)
        return false;
    return IdentityOf(name) == identity;
}

bool TOutputPath::ReadStart(void* data, size_t bytes) const {
    if (!created)
        return false;
    const int fd = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool whole = ::pread(fd, data, bytes, 0) == static_cast<ssize_t>(bytes);
    ::close(fd);
    return whole;
}

int TOutputPath::Commit() {
    if (committed || !created)
        return 0;
    if (!temporary.empty()) {
        // What the name will show is on the disk first, and the name itself after.
        if (const int err = SyncByName(temporary); err != 0)
            return err;
        if (::rename(temporary.c_str(), resolved.c_str()) != 0)
            return errno;
        SyncFolder(folder);
    }
    temporary.clear();
    committed = true;
    return 0;
}

void TOutputPath::Discard() {
    // Only a file that is still the one created here, under the name it was created with.
    if (created && !committed && !special && identity.known && IdentityOf(Path()) == identity)
        ::unlink(Path().c_str());
    Reset();
}

void TOutputPath::Reset() {
    if (holdFd >= 0)
        ::close(holdFd);
    holdFd = -1;
    target.clear();
    resolved.clear();
    temporary.clear();
    folder.clear();
    identity = {};
    keepMode = 0;
    lock.Release();
    replacing = false;
    special = false;
    created = false;
    committed = false;
}

TOutputFile::~TOutputFile() {
    Discard();
}

int TOutputFile::Create(const std::string& target, bool needSeek) {
    Discard();
    int err = path.Plan(target, false);
    if (err != 0) {
        path.Reset();
        return err;
    }
    if (path.IsSpecial()) {
        fd = OpenSpecial(path.Path());
    } else {
        for (int attempt = 0; attempt < 8; ++attempt) {
            fd = ::open(path.Path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0 || errno != EEXIST || !path.IsReplacing())
                break;
            path.Replan();
        }
    }
    if (fd < 0) {
        err = errno;
        path.Reset();
        return err;
    }
    // A stream is written in order, even where it is a file (">> log"): never gone back in.
    seekable = !IsStreamName(target) && ::lseek(fd, 0, SEEK_CUR) >= 0;
    stalled = false;
    if (needSeek && !seekable) {
        ::close(fd);
        fd = -1;
        path.Reset();
        return ESPIPE;
    }
    path.Created();
    durableTime = std::chrono::steady_clock::now();
    return 0;
}

void TOutputFile::Fail(int err) {
    ThrowWriteError(path.Target(), err != 0 ? err : EIO);
}

template <class TCall>
void TOutputFile::WriteWhole(const void* data, size_t bytes, TCall call) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t done = 0;
    while (done < bytes) {
        const ssize_t n = call(p + done, bytes - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        done += static_cast<uint64_t>(n);
    }
}

void TOutputFile::WriteStream(const void* data, size_t bytes) {
    if (stalled)
        ThrowStreamError(path.Target(), ETIMEDOUT);
    const auto* p = static_cast<const uint8_t*>(data);
    auto deadline = std::chrono::steady_clock::now() + kStreamStall;
    while (bytes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            stalled = true;
            ThrowStreamError(path.Target(), ETIMEDOUT);
        }
        if (ready < 0)
            ThrowStreamError(path.Target(), errno);
        // A descriptor shared with the shell blocks: what a pipe takes whole once it says it
        // has room is one page.
        const ssize_t n = ::write(fd, p, std::min<size_t>(bytes, PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            ThrowStreamError(path.Target(), n < 0 ? errno : ENOSPC);
        p += n;
        bytes -= static_cast<size_t>(n);
        deadline = std::chrono::steady_clock::now() + kStreamStall;
    }
}

void TOutputFile::Write(const void* data, size_t bytes) {
    if (!seekable) {
        WriteStream(data, bytes);
        return;
    }
    WriteWhole(data, bytes, [&](const uint8_t* at, size_t n, uint64_t) { return ::write(fd, at, n); });
}

void TOutputFile::Write(const void* first, size_t firstBytes, const void* second, size_t secondBytes) {
    if (!seekable) {
        WriteStream(first, firstBytes);
        WriteStream(second, secondBytes);
        return;
    }
    iovec parts[2] = {{const_cast<void*>(first), firstBytes}, {const_cast<void*>(second), secondBytes}};
    int at = 0;
    while (at < 2) {
        if (parts[at].iov_len == 0) {
            ++at;
            continue;
        }
        const ssize_t n = ::writev(fd, parts + at, 2 - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        auto done = static_cast<size_t>(n);
        while (at < 2 && done >= parts[at].iov_len) {
            done -= parts[at].iov_len;
            parts[at].iov_len = 0;
            ++at;
        }
        if (at < 2) {
            parts[at].iov_base = static_cast<uint8_t*>(parts[at].iov_base) + done;
            parts[at].iov_len -= done;
        }
    }
}

void TOutputFile::WriteAt(const void* data, size_t bytes, uint64_t offset) {
    WriteWhole(data, bytes, [&](const uint8_t* at, size_t n, uint64_t done) {
        return ::pwrite(fd, at, n, static_cast<off_t>(offset + done));
    });
}

int64_t TOutputFile::Size() const {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool TOutputFile::Truncate(uint64_t bytes) {
    return fd >= 0 && seekable && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
}

void TOutputFile::SyncIfDue() {
    if (fd < 0 || !seekable)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - durableTime < kDurableInterval)
        return;
    durableTime = now;
    // File systems that cannot sync (EINVAL, EROFS) lose nothing a kill would not.
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR)
        Fail(errno);
    // Written on into a file without a name, the recording would be lost at the close.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
        throw EEngineError("Could not write to \"" + path.Target() +
                           "\": the file was deleted while it was being recorded.");
    }
}

void TOutputFile::Commit() {
    if (fd < 0)
        return;
    const int err = path.Commit();
    if (err != 0)
        Fail(err);
}

void TOutputFile::Close() {
    if (fd < 0)
        return;
    const std::string name = path.Target();
    const int renamed = path.Commit();
    const int result = ::close(fd);
    const int err = errno;
    fd = -1;
    seekable = false;
    if (renamed != 0) {
        path.Discard();
        ThrowWriteError(name, renamed);
    }
    path.Reset();
    if (result != 0 && err != EINTR)
        ThrowWriteError(name, err);
}

void TOutputFile::Discard() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    seekable = false;
    path.Discard();
}
