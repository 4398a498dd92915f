// libFLAC's stream encoder and the metadata objects it is given, through one table: found when a FLAC
// recording first starts, so the program does not load it at every start.
#pragma once

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

// clang-format off
#define QUILLWAVE_FLAC_FUNCTIONS(X) \
    X(FLAC__metadata_object_delete) \
    X(FLAC__metadata_object_new) \
    X(FLAC__metadata_object_vorbiscomment_append_comment) \
    X(FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair) \
    X(FLAC__stream_encoder_delete) \
    X(FLAC__stream_encoder_finish) \
    X(FLAC__stream_encoder_get_state) \
    X(FLAC__stream_encoder_init_stream) \
    X(FLAC__stream_encoder_new) \
    X(FLAC__stream_encoder_process_interleaved) \
    X(FLAC__stream_encoder_set_bits_per_sample) \
    X(FLAC__stream_encoder_set_channels) \
    X(FLAC__stream_encoder_set_compression_level) \
    X(FLAC__stream_encoder_set_metadata) \
    X(FLAC__stream_encoder_set_sample_rate) \
    X(FLAC__stream_encoder_set_verify)
// clang-format on

struct TFlacLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name
#define QUILLWAVE_FLAC_ENTRY(name) decltype(&::name) name = nullptr;
    QUILLWAVE_FLAC_FUNCTIONS(QUILLWAVE_FLAC_ENTRY)
#undef QUILLWAVE_FLAC_ENTRY
};

// The functions, loaded by the first call (from any thread) and kept until the process ends; null
// when the library cannot be loaded.
const TFlacLibrary* FlacLibrary();

// What a caller tells when FlacLibrary() is null.
extern const char* const kFlacLibraryMissing;
