#include "encoders/vorbis_library.h"

const char* const kVorbisLibraryMissing = "Ogg Vorbis could not be set up.";

const TVorbisLibrary* VorbisLibrary() {
    // Linked statically: the table holds the functions' own addresses.
    static const TVorbisLibrary library{
#define QUILLWAVE_VORBIS_ADDRESS(name) &::name,
        QUILLWAVE_VORBIS_FUNCTIONS(QUILLWAVE_VORBIS_ADDRESS)
#undef QUILLWAVE_VORBIS_ADDRESS
    };
    return &library;
}
