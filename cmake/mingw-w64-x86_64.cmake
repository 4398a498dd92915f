# Cross-building for Windows x64 with Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: std::thread and std::mutex need it with GCC 12.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers of the target only from the mingw tree, the cross-built ones and a Qt 6
# for mingw where one is given (QUILLWAVE_QT_PREFIX); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUILLWAVE_WINDOWS_PREFIX} ${QUILLWAVE_QT_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLWAVE_WINDOWS_PREFIX QUILLWAVE_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# 64-bit file offsets in the C runtime's POSIX calls, so files past 2 GiB are written right;
# M_PI and friends, which mingw hides in strict C++.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_USE_MATH_DEFINES")

# The runtime linked in, so the programs and DLLs need nothing beside them but Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
