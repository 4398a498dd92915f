// Windows: glibc's names the shared code uses, given to every file of the Windows build by
// -include (see src/CMakeLists.txt).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The program's file name without its folder and ".exe", for messages.
extern const char* program_invocation_short_name;

#ifdef __cplusplus
}
#endif
