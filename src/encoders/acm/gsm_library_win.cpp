#include "encoders/acm/gsm_library.h"

const char* const kGsmLibraryMissing = "GSM 6.10 could not be set up.";

const TGsmLibrary* GsmLibrary() {
    // Linked statically: the table holds the functions' own addresses.
    static const TGsmLibrary library{
#define QUILLWAVE_GSM_ADDRESS(name) &::gsm_##name,
        QUILLWAVE_GSM_FUNCTIONS(QUILLWAVE_GSM_ADDRESS)
#undef QUILLWAVE_GSM_ADDRESS
    };
    return &library;
}
