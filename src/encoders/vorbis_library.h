// libvorbisenc's, libvorbis's and libogg's functions, through one table: on Linux found when an
// Ogg recording first starts (linked, the three would load at every start of the program); on
// Windows, where they are linked statically, their own addresses.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

// Each function Quillwave calls, by its full name: the three libraries' prefixes differ.
// clang-format off
#define QUILLWAVE_VORBIS_FUNCTIONS(X) \
    X(ogg_page_granulepos) \
    X(ogg_stream_clear) \
    X(ogg_stream_flush) \
    X(ogg_stream_init) \
    X(ogg_stream_packetin) \
    X(ogg_stream_pageout) \
    X(vorbis_analysis) \
    X(vorbis_analysis_blockout) \
    X(vorbis_analysis_buffer) \
    X(vorbis_analysis_headerout) \
    X(vorbis_analysis_init) \
    X(vorbis_analysis_wrote) \
    X(vorbis_bitrate_addblock) \
    X(vorbis_bitrate_flushpacket) \
    X(vorbis_block_clear) \
    X(vorbis_block_init) \
    X(vorbis_comment_add_tag) \
    X(vorbis_comment_clear) \
    X(vorbis_comment_init) \
    X(vorbis_dsp_clear) \
    X(vorbis_encode_init) \
    X(vorbis_encode_init_vbr) \
    X(vorbis_info_clear) \
    X(vorbis_info_init)
// clang-format on

struct TVorbisLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name
#define QUILLWAVE_VORBIS_ENTRY(name) decltype(&::name) name = nullptr;
    QUILLWAVE_VORBIS_FUNCTIONS(QUILLWAVE_VORBIS_ENTRY)
#undef QUILLWAVE_VORBIS_ENTRY
};

// The functions, loaded by the first call (from any thread) and kept until the process ends; null
// when one of the libraries cannot be loaded.
const TVorbisLibrary* VorbisLibrary();

// What a caller tells when VorbisLibrary() is null.
extern const char* const kVorbisLibraryMissing;
