#include "io/label_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool IsOtherThanRegular(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

int TLabelFile::Create(const std::string& path) {
    Close();
    // Looked at first, so that nothing else is even opened; the check after the open covers a
    // swap in between.
    if (IsOtherThanRegular(path))
        return ESPIPE;
    const int f =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (f < 0)
        return errno == ENXIO || errno == ELOOP ? ESPIPE : errno;
    struct stat st {};
    int err = ::fstat(f, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? ESPIPE : 0;
    if (err == 0 && ::ftruncate(f, 0) != 0)
        err = errno;
    if (err != 0) {
        ::close(f);
        return err;
    }
    fd = f;
    return 0;
}

int TLabelFile::Append(const char* text, size_t bytes) {
    if (fd < 0)
        return EBADF;
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(fd, text + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

void TLabelFile::Close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void TLabelFile::RemoveStale(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.c_str());
}
