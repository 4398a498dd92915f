// What every capture backend needs of the sound libraries below it: quiet probing, and their
// own allocations kept out of the leak report.
#pragma once

class TDynamicLibrary;

// Keeps a JACK server from being started just to look; before any sound library is used.
void SilenceSoundLibraries();
// The sound libraries print their probing on standard error; a user should see only Quillwave's
// own messages. A library loaded at run time keeps its symbols and those of what it brought along
// (ALSA, PortAudio's JACK) to itself: they are quieted through it, once, before its first use.
void SilenceLoadedLibrary(const TDynamicLibrary& library);

// The sound libraries' plugins keep a few blocks until the process ends; in sanitizer builds
// those are not ours to report. Hold one while calling into them.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
struct TForeignAllocations {
    TForeignAllocations() { __lsan_disable(); }
    ~TForeignAllocations() { __lsan_enable(); }
    TForeignAllocations(const TForeignAllocations&) = delete;
    TForeignAllocations& operator=(const TForeignAllocations&) = delete;
};
#else
struct TForeignAllocations {
    TForeignAllocations() {}  // user-provided, so a scoped instance is no unused variable
};
#endif
