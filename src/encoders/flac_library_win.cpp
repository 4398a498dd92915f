#include "encoders/flac_library.h"

const char* const kFlacLibraryMissing = "FLAC could not be set up.";

const TFlacLibrary* FlacLibrary() {
    // Linked statically: the table holds the functions' own addresses.
    static const TFlacLibrary library{
#define QUILLWAVE_FLAC_ADDRESS(name) &::name,
        QUILLWAVE_FLAC_FUNCTIONS(QUILLWAVE_FLAC_ADDRESS)
#undef QUILLWAVE_FLAC_ADDRESS
    };
    return &library;
}
