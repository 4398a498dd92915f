#include "capture/portaudio/portaudio_library.h"

const char* const kPortAudioLibraryMissing = "PortAudio could not be set up.";

const TPortAudioLibrary* PortAudioLibrary() {
    // Linked statically: the table holds the functions' own addresses.
    static const TPortAudioLibrary library{
#define QUILLWAVE_PORTAUDIO_ADDRESS(name) &::Pa_##name,
        QUILLWAVE_PORTAUDIO_FUNCTIONS(QUILLWAVE_PORTAUDIO_ADDRESS)
#undef QUILLWAVE_PORTAUDIO_ADDRESS
    };
    return &library;
}
