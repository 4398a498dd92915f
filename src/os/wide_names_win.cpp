// The C runtime's narrow file calls take names in the system's code page; ours are UTF-8. The
// Windows build links every program and library with --wrap for these calls, so each name is
// turned into UTF-16 on its way to the wide call. Files opened through them are binary.
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "os/wide_text_win.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the linker gives the wrapped call
extern "C" std::FILE* __wrap_fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr)
        return nullptr;
    return ::_wfopen(WideText(name).c_str(), WideText(mode).c_str());
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int __wrap_open(const char* name, int flags, ...) {
    int mode = 0;
    if ((flags & _O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    if (name == nullptr)
        return -1;
    // Permission bits other than writable mean nothing here.
    return ::_wopen(WideText(name).c_str(), flags | _O_BINARY,
                    (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD);
}
