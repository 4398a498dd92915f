// libopusenc (with libopus beneath it), through one table: found when an Opus recording first
// starts, so the program does not load it at every start.
#pragma once

#include <opusenc.h>

// clang-format off
#define QUILLWAVE_OPUS_FUNCTIONS(X) \
    X(ope_comments_add) \
    X(ope_comments_create) \
    X(ope_comments_destroy) \
    X(ope_encoder_create_callbacks) \
    X(ope_encoder_ctl) \
    X(ope_encoder_destroy) \
    X(ope_encoder_drain) \
    X(ope_encoder_write) \
    X(ope_strerror)
// clang-format on

struct TOpusLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name
#define QUILLWAVE_OPUS_ENTRY(name) decltype(&::name) name = nullptr;
    QUILLWAVE_OPUS_FUNCTIONS(QUILLWAVE_OPUS_ENTRY)
#undef QUILLWAVE_OPUS_ENTRY
};

// The functions, loaded by the first call (from any thread) and kept until the process ends; null
// when the library cannot be loaded.
const TOpusLibrary* OpusLibrary();

// What a caller tells when OpusLibrary() is null.
extern const char* const kOpusLibraryMissing;
