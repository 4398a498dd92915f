// Windows: the POSIX file calls the writers and the encoder libraries make, from the C runtime. Names reach
// it as UTF-8 and are turned into UTF-16 by the wrapped open (src/os/wide_names_win.cpp).
#pragma once

#include <fcntl.h>
#include <io.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// The writers' files are binary and not handed to child processes.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_BINARY | _O_NOINHERIT)
#endif

// No such thing on Windows: opening never waits, and there are no controlling terminals.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

// One write of at most bytes, straight to the file's handle: the count written, or -1 with errno
// set from Windows' own error (ENOSPC for a full disk).
int WriteDescriptor(int fd, const void* data, unsigned int bytes);

inline ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    const __int64 position = ::_lseeki64(fd, 0, SEEK_CUR);
    if (position < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    const unsigned int piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
    const int got = ::_read(fd, data, piece);
    const int saved = errno;
    if (::_lseeki64(fd, position, SEEK_SET) < 0)
        return -1;
    errno = saved;
    return got;
}

// Like POSIX, the file position stays where it was, as the writers go on appending from there.
inline ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    const __int64 position = ::_lseeki64(fd, 0, SEEK_CUR);
    if (position < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    const unsigned int piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
    const int written = WriteDescriptor(fd, data, piece);
    const int saved = errno;
    if (::_lseeki64(fd, position, SEEK_SET) < 0)
        return -1;
    errno = saved;
    return written;
}

inline int fdatasync(int fd) {
    return ::_commit(fd);
}
