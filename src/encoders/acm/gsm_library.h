// libgsm's functions, through one table: on Linux found when a GSM 6.10 recording first starts
// (linked, libgsm would load at every start of the program); on Windows, where it is linked
// statically, its own addresses.
#pragma once

#include <gsm/gsm.h>

// Each function Quillwave calls, by its name without the "gsm_" prefix.
// clang-format off
#define QUILLWAVE_GSM_FUNCTIONS(X) \
    X(create) \
    X(destroy) \
    X(encode) \
    X(option)
// clang-format on

struct TGsmLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name
#define QUILLWAVE_GSM_ENTRY(name) decltype(&::gsm_##name) name = nullptr;
    QUILLWAVE_GSM_FUNCTIONS(QUILLWAVE_GSM_ENTRY)
#undef QUILLWAVE_GSM_ENTRY
};

// libgsm's functions, loaded by the first call (from any thread) and kept until the process
// ends; null when libgsm cannot be loaded.
const TGsmLibrary* GsmLibrary();

// What a caller tells when GsmLibrary() is null.
extern const char* const kGsmLibraryMissing;
