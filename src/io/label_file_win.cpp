#include "io/label_file.h"
// After the header: the C runtime's file calls under their POSIX names.
#include <sys/stat.h>

#include <cerrno>

#include "os/posix_file_win.h"

// Windows: a name is a file, a folder or a device; only a file is written or removed.
int TLabelFile::Create(const std::string& path) {
    Close();
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f < 0)
        return errno;
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return ESPIPE;
    }
    fd = f;
    return 0;
}

int TLabelFile::Append(const char* text, size_t bytes) {
    if (fd < 0)
        return EBADF;
    for (size_t done = 0; done < bytes;) {
        const int n = ::write(fd, text + done, static_cast<unsigned int>(bytes - done));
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
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.c_str());
}
