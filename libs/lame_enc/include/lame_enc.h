// The MP3 encoder library (lame_enc.dll, liblame_enc.so): LAME's own DLL interface (Dll/BladeMP3EncDLL.h
// of its source, interface 1.32), written over libmp3lame. The MP3 converter includes this header, and
// loads LAME's own lame_enc.dll as well as ours.
//
// The records are laid out as GCC lays out LAME's header, which asks for packing in a place GCC
// ignores: natural alignment, BE_CONFIG 332 bytes, BE_VERSION 266. A program built by MSVC packs
// them to 331 and 265; the LHV1 fields sit at the same offsets in both, so both sizes are taken.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes (BE_ERR).
#define BE_ERR_SUCCESSFUL 0
#define BE_ERR_INVALID_FORMAT 1
#define BE_ERR_INVALID_FORMAT_PARAMETERS 2
#define BE_ERR_NO_MORE_HANDLES 3
#define BE_ERR_INVALID_HANDLE 4
#define BE_ERR_BUFFER_TOO_SMALL 5

// dwConfig: the old Blade record, or LAME's own.
#define BE_CONFIG_MP3 0
#define BE_CONFIG_LAME 256

#define BE_MAX_HOMEPAGE 128

// nMode, byMode
#define BE_MP3_MODE_STEREO 0
#define BE_MP3_MODE_JSTEREO 1
#define BE_MP3_MODE_DUALCHANNEL 2
#define BE_MP3_MODE_MONO 3

#define MPEG1 1
#define MPEG2 0

#define CURRENT_STRUCT_VERSION 1

// nVbrMethod, read when bEnableVBR is set.
enum {
    VBR_METHOD_NONE = -1,
    VBR_METHOD_DEFAULT = 0,
    VBR_METHOD_OLD = 1,
    VBR_METHOD_NEW = 2,
    VBR_METHOD_MTRH = 3,
    VBR_METHOD_ABR = 4,
};

// nPreset; a zeroed record is LQP_NORMAL_QUALITY.
enum {
    LQP_NOPRESET = -1,
    LQP_NORMAL_QUALITY = 0,
    LQP_LOW_QUALITY = 1,
    LQP_HIGH_QUALITY = 2,
    LQP_VOICE_QUALITY = 3,
    LQP_R3MIX = 4,
    LQP_VERYHIGH_QUALITY = 5,
    LQP_STANDARD = 6,
    LQP_FAST_STANDARD = 7,
    LQP_EXTREME = 8,
    LQP_FAST_EXTREME = 9,
    LQP_INSANE = 10,
    LQP_ABR = 11,
    LQP_CBR = 12,
    LQP_MEDIUM = 13,
    LQP_FAST_MEDIUM = 14,
    LQP_PHONE = 1000,
    LQP_SW = 2000,
    LQP_AM = 3000,
    LQP_FM = 4000,
    LQP_VOICE = 5000,
    LQP_RADIO = 6000,
    LQP_TAPE = 7000,
    LQP_HIFI = 8000,
    LQP_CD = 9000,
    LQP_STUDIO = 10000,
};

typedef struct {
    uint32_t dwConfig;  // BE_CONFIG_MP3 or BE_CONFIG_LAME
    union {
        struct {
            uint32_t dwSampleRate;
            uint8_t byMode;
            uint16_t wBitrate;
            int32_t bPrivate;
            int32_t bCRC;  // bit 0 the CRC; bits 8-11 nPreset; bits 12-15 VBR quality + 1
            int32_t bCopyright;
            int32_t bOriginal;
        } mp3;
        struct {
            uint32_t dwStructVersion;  // 1
            uint32_t dwStructSize;     // sizeof(BE_CONFIG)
            uint32_t dwSampleRate;     // input rate in Hz
            uint32_t dwReSampleRate;   // output rate in Hz; 0 lets the library choose
            int32_t nMode;             // BE_MP3_MODE_...
            uint32_t dwBitrate;        // CBR bit rate, or the VBR minimum, in kbit/s
            uint32_t dwMaxBitrate;     // VBR maximum in kbit/s
            int32_t nPreset;           // LQP_...
            uint32_t dwMpegVersion;    // not used: the rate decides
            uint32_t dwPsyModel;       // not used
            uint32_t dwEmphasis;       // 0 none, 1 50/15 microseconds, 3 CCITT J.17
            int32_t bPrivate;
            int32_t bCRC;
            int32_t bCopyright;
            int32_t bOriginal;
            int32_t bWriteVBRHeader;  // reserve the first frame for the Info tag
            int32_t bEnableVBR;
            int32_t nVBRQuality;    // 0 (best) to 9
            uint32_t dwVbrAbr_bps;  // ABR mean bit rate in bit/s; above 0 selects ABR
            int32_t nVbrMethod;     // VBR_METHOD_...
            int32_t bNoRes;         // no bit reservoir
            int32_t bStrictIso;
            // libmp3lame's quality 0 to 9 in the low byte, taken only with its complement in the
            // high byte (0xFD02 is quality 2).
            uint16_t nQuality;
            uint8_t btReserved[255 - 4 * sizeof(uint32_t) - sizeof(uint16_t)];
        } LHV1;
        struct {
            uint32_t dwSampleRate;
            uint8_t byMode;
            uint16_t wBitrate;
            uint8_t byEncodingMethod;
        } aac;
    } format;
} BE_CONFIG;

// What beVersion fills in.
typedef struct {
    uint8_t byDLLMajorVersion;  // the interface: 1.32
    uint8_t byDLLMinorVersion;
    uint8_t byMajorVersion;  // the encoder engine (libmp3lame)
    uint8_t byMinorVersion;
    uint8_t byDay;  // the library's build date
    uint8_t byMonth;
    uint16_t wYear;
    char zHomepage[BE_MAX_HOMEPAGE + 1];
    uint8_t byAlphaLevel;
    uint8_t byBetaLevel;
    uint8_t byMMXEnabled;
    uint8_t btReserved[125];
} BE_VERSION;

#ifdef __cplusplus
static_assert(sizeof(BE_CONFIG) == 332, "BE_CONFIG as GCC lays out LAME's header");
static_assert(offsetof(BE_CONFIG, format.LHV1.nVbrMethod) == 80 &&
                  offsetof(BE_CONFIG, format.LHV1.bNoRes) == 84 &&
                  offsetof(BE_CONFIG, format.LHV1.bStrictIso) == 88 &&
                  offsetof(BE_CONFIG, format.LHV1.nQuality) == 92,
              "the LHV1 fields after byte 80 as in LAME's header");
static_assert(offsetof(BE_CONFIG, format.mp3.wBitrate) == 10 &&
                  offsetof(BE_CONFIG, format.mp3.bOriginal) == 24,
              "the Blade record as GCC lays it out");
static_assert(sizeof(BE_VERSION) == 266 && offsetof(BE_VERSION, wYear) == 6 &&
                  offsetof(BE_VERSION, zHomepage) == 8 && offsetof(BE_VERSION, byAlphaLevel) == 137,
              "BE_VERSION as in LAME's header");
#endif

// LAME's handle is a pointer; ours is a number given out once, carried the same way.
typedef void* HBE_STREAM;
// LAME's unsigned long: 32 bits on Windows; on Linux the value fits the low half either way.
typedef uint32_t BE_ERR;

// Starts a stream. *samples: the 16-bit samples (all channels counted) one beEncodeChunk call takes at
// most, one MP3 frame's worth; *bufferSize: the output buffer, in bytes, the other calls need.
BE_ERR beInitStream(BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize, HBE_STREAM* stream);
// Encodes count interleaved 16-bit samples (all channels counted, at most *samples) into output
// (at least *bufferSize bytes); *produced receives the bytes made.
BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t count, const int16_t* pcm, uint8_t* output,
                     uint32_t* produced);
// count samples of each channel as floats in the 16-bit range, one array each.
BE_ERR beEncodeChunkFloatS16NI(HBE_STREAM stream, uint32_t count, const float* left, const float* right,
                               uint8_t* output, uint32_t* produced);
// Ends the stream: the last frames go to output.
BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* produced);
// The last frames of one track of a gapless series; the stream goes on with the next.
BE_ERR beFlushNoGap(HBE_STREAM stream, uint8_t* output, uint32_t* produced);
// Frees the stream, except one made with bWriteVBRHeader and ended, which waits for its Info tag:
// beWriteInfoTag or beWriteVBRHeader frees it then.
BE_ERR beCloseStream(HBE_STREAM stream);
void beVersion(BE_VERSION* version);
// Writes the stream's Info tag over the first frame of the finished file (after an ID3v2 tag, if
// one leads) and frees the stream.
BE_ERR beWriteInfoTag(HBE_STREAM stream, const char* fileName);
// beWriteInfoTag for the stream closed last.
BE_ERR beWriteVBRHeader(const char* fileName);
// Ours, not LAME's: the Info tag for a caller that writes the file itself, copied into buffer (size
// bytes) after beDeinitStream; *produced receives its length, 0 for a stream made without one. The
// stream then no longer waits for beWriteInfoTag.
BE_ERR beGetVBRHeader(HBE_STREAM stream, uint8_t* buffer, uint32_t size, uint32_t* produced);

typedef BE_ERR (*BEINITSTREAM)(BE_CONFIG*, uint32_t*, uint32_t*, HBE_STREAM*);
typedef BE_ERR (*BEENCODECHUNK)(HBE_STREAM, uint32_t, const int16_t*, uint8_t*, uint32_t*);
typedef BE_ERR (*BEENCODECHUNKFLOATS16NI)(HBE_STREAM, uint32_t, const float*, const float*, uint8_t*,
                                          uint32_t*);
typedef BE_ERR (*BEDEINITSTREAM)(HBE_STREAM, uint8_t*, uint32_t*);
typedef BE_ERR (*BEFLUSHNOGAP)(HBE_STREAM, uint8_t*, uint32_t*);
typedef BE_ERR (*BECLOSESTREAM)(HBE_STREAM);
typedef void (*BEVERSION)(BE_VERSION*);
typedef BE_ERR (*BEWRITEVBRHEADER)(const char*);
typedef BE_ERR (*BEWRITEINFOTAG)(HBE_STREAM, const char*);
typedef BE_ERR (*BEGETVBRHEADER)(HBE_STREAM, uint8_t*, uint32_t, uint32_t*);

#ifdef __cplusplus
}
#endif
