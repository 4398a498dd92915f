#include "os/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "os/single_instance.h"

namespace {

// The target by its folder's real path, so another spelling or a link to the folder meets
// the same lock.
std::string CanonicalName(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    char buffer[PATH_MAX];
    if (::realpath(folder.c_str(), buffer) == nullptr)
        return target;
    const std::string real = buffer;
    return real == "/" ? "/" + base : real + "/" + base;
}

std::string LockPathFor(const std::string& target) {
    const std::string folder = PrivateRuntimeFolder();
    if (folder.empty())
        return "";
    const std::string locks = folder + "/recording-locks";
    ::mkdir(locks.c_str(), 0700);
    // FNV-1a: a short name for a path of any length.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : CanonicalName(target)) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx.lock", static_cast<unsigned long long>(hash));
    return locks + name;
}

// The lock file, locked: a descriptor, -1 with errno EBUSY when it is held elsewhere, or -1 with
// another errno when no lock could be made.
int Lock(const std::string& lockPath) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        // The holder before us may have removed the name while we waited for it: a lock on a
        // file that has no name any more holds nothing.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

int TOutputLock::Take(const std::string& target) {
    Release();
    const std::string path = LockPathFor(target);
    if (path.empty())
        return 0;
    const int locked = Lock(path);
    if (locked < 0)
        return errno == EBUSY ? EBUSY : 0;
    fd = locked;
    lockPath = path;
    return 0;
}

void TOutputLock::Release() {
    if (fd < 0)
        return;
    // Removed while still locked, so nobody takes a lock on a name that is about to go.
    ::unlink(lockPath.c_str());
    ::close(fd);
    fd = -1;
    lockPath.clear();
}

bool TOutputLock::IsHeld(const std::string& target) {
    const std::string path = LockPathFor(target);
    if (path.empty())
        return false;
    const int fd = Lock(path);
    if (fd >= 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return false;
    }
    return errno == EBUSY;
}
