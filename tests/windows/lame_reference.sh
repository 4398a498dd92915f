#!/usr/bin/env bash
# Builds LAME's own DLL interface from its Debian source package, for the tests that hold our
# lame_enc against it: LAME's lame_enc.dll (mingw, over the libmp3lame scripts/windows built), its
# example program Example.cpp (as it stands, and once without beWriteInfoTag so it takes the
# beWriteVBRHeader path) and the same Dll/ sources as a Linux liblame_enc.so over the system's
# libmp3lame, through a few lines that stand in for <windows.h>.
#   lame_reference.sh windows-prefix  -> prints the folder with windows/ and linux/
# The results are kept beside the prefix, keyed by the source package's version.
set -euo pipefail
prefix=$1
deps=$(dirname "$prefix")
src=$(find "$deps/src" -maxdepth 1 -type d -name 'lame-[0-9]*' | head -1)
if [ -z "$src" ]; then
  # scripts/windows fetched the other sources; this one the same way, with apt's own client.
  mkdir -p "$deps/src"
  (cd "$deps/src" && apt-get -q source lame >/dev/null 2>&1) || { echo "lame_reference: no LAME source package" >&2; exit 1; }
  src=$(find "$deps/src" -maxdepth 1 -type d -name 'lame-[0-9]*' | head -1)
fi
version=$(find "$deps/src" -maxdepth 1 -name 'lame_*.dsc' | head -1 | sed 's/.*lame_\(.*\)\.dsc/\1/')
out="$deps/lame-reference-${version:-$(basename "$src")}-1"
if [ -f "$out/.built" ]; then echo "$out"; exit 0; fi
rm -rf "$out" && mkdir -p "$out/windows" "$out/linux" "$out/shim"
dll=$src/Dll
host=x86_64-w64-mingw32
{
  # LAME's sources name two Windows headers with capitals.
  echo '#include <windows.h>' >"$out/shim/Windef.h"
  $host-gcc -O2 -w -shared -I"$out/shim" -I"$src/include" -I"$prefix/include/lame" "$dll/BladeMP3EncDLL.c" \
    "$dll/BladeMP3EncDLL.def" -L"$prefix/lib" -lmp3lame -static-libgcc -o "$out/windows/lame_enc.dll"
  $host-g++ -O2 -w -I"$dll" "$dll/Example.cpp" -static -o "$out/windows/example.exe"
  sed 's/GetProcAddress(hDLL,TEXT_BEWRITEINFOTAG)/NULL/' "$dll/Example.cpp" >"$out/example_vbrheader.cpp"
  grep -q 'BEWRITEINFOTAG) NULL' "$out/example_vbrheader.cpp"
  $host-g++ -O2 -w -I"$dll" "$out/example_vbrheader.cpp" -static -o "$out/windows/example_vbrheader.exe"

  mkdir -p "$out/shim/linux"
  cat >"$out/shim/linux/windows.h" <<'H'
/* The little of <windows.h> that LAME's Dll/BladeMP3EncDLL.c uses, for a Linux build. */
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
typedef uint32_t DWORD, *PDWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE, *PBYTE;
typedef int32_t LONG;
typedef int BOOL, INT;
typedef short SHORT, *PSHORT;
typedef float FLOAT, *PFLOAT;
typedef char CHAR;
typedef const char* LPCSTR;
typedef void VOID, *LPVOID, *HANDLE, *HMODULE;
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define APIENTRY
#define MB_OK 0
#define MB_ICONHAND 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define DLL_PROCESS_DETACH 0
#define __declspec(x) __attribute__((visibility("default")))
#define _vsnprintf vsnprintf
static inline DWORD GetModuleFileNameA(HMODULE m, char* name, DWORD size) {
  (void)m;
  return (DWORD)snprintf(name, size, "%s", "liblame_enc.so");
}
static inline void OutputDebugStringA(const char* text) { (void)text; }
static inline int MessageBoxA(void* w, const char* text, const char* title, int type) {
  (void)w; (void)type;
  return fprintf(stderr, "%s: %s", title, text);
}
static inline int GetPrivateProfileIntA(const char* s, const char* k, int d, const char* f) {
  (void)s; (void)k; (void)f;
  return d;
}
H
  echo '#include <windows.h>' >"$out/shim/linux/Windef.h"
  gcc -O2 -shared -fPIC -fvisibility=hidden -w -I"$out/shim/linux" -I/usr/include/lame "$dll/BladeMP3EncDLL.c" \
    -lmp3lame -o "$out/linux/liblame_enc.so"
} >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; echo "lame_reference: building LAME's Dll/ failed" >&2; exit 1; }
touch "$out/.built"
echo "$out"
