// Windows: the glibc and POSIX names the shared code uses, given to every file of the Windows
// build by -include (see src/CMakeLists.txt).
#pragma once

#include <fcntl.h>

#ifdef __cplusplus
extern "C" {
#endif

// The program's file name without its folder and ".exe", for messages.
extern const char* program_invocation_short_name;

#ifdef __cplusplus
}
#endif

// Files opened with it are binary and not handed to child processes.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_BINARY | _O_NOINHERIT)
#endif
