// Writes go to the handle itself: the C runtime's _write turns a full disk into EINVAL ("Invalid
// argument"), and Wine's drops the count of a write the disk cut short.
#include <windows.h>
// After windows.h.
#include <io.h>

#include <cerrno>

#include "os/posix_file_win.h"
#include "os/wide_text_win.h"

int WriteDescriptor(int fd, const void* data, unsigned int bytes) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    DWORD written = 0;
    if (::WriteFile(handle, data, bytes, &written, nullptr) || written > 0)
        return static_cast<int>(written);
    const DWORD error = ::GetLastError();
    errno = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? EPIPE : ErrnoOfSystemError(error);
    return -1;
}
