#include "encoders/opus_library.h"

const char* const kOpusLibraryMissing = "Opus could not be set up.";

const TOpusLibrary* OpusLibrary() {
    // Linked statically: the table holds the functions' own addresses.
    static const TOpusLibrary library{
#define QUILLWAVE_OPUS_ADDRESS(name) &::name,
        QUILLWAVE_OPUS_FUNCTIONS(QUILLWAVE_OPUS_ADDRESS)
#undef QUILLWAVE_OPUS_ADDRESS
    };
    return &library;
}
