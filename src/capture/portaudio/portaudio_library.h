// PortAudio's functions, through one table: on Linux found when a recording or a device list
// first needs them (linked, PortAudio would load JACK and Berkeley DB at every start of the
// program); on Windows, where it is linked statically, its own addresses.
#pragma once

#include <portaudio.h>

// Each function Quillwave calls, by its name without the "Pa_" prefix.
// clang-format off
#define QUILLWAVE_PORTAUDIO_FUNCTIONS(X) \
    X(AbortStream) \
    X(CloseStream) \
    X(GetDefaultInputDevice) \
    X(GetDeviceCount) \
    X(GetDeviceInfo) \
    X(GetErrorText) \
    X(GetStreamTime) \
    X(Initialize) \
    X(OpenStream) \
    X(StartStream) \
    X(StopStream) \
    X(Terminate)
// clang-format on

struct TPortAudioLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name
#define QUILLWAVE_PORTAUDIO_ENTRY(name) decltype(&::Pa_##name) name = nullptr;
    QUILLWAVE_PORTAUDIO_FUNCTIONS(QUILLWAVE_PORTAUDIO_ENTRY)
#undef QUILLWAVE_PORTAUDIO_ENTRY
};

// PortAudio's functions, loaded by the first call (from any thread) and kept until the process
// ends; null when PortAudio cannot be loaded.
const TPortAudioLibrary* PortAudioLibrary();

// What a caller tells when PortAudioLibrary() is null.
extern const char* const kPortAudioLibraryMissing;
