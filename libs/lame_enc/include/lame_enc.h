// The MP3 encoder library liblame_enc.so: the six entry points and the records the MP3 converter
// passes to them. Written over libmp3lame; both the library and the converter include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes; 0 is success.
enum {
    BE_OK = 0,
    BE_BAD_RECORD = 1,
    BE_BAD_SETTINGS = 2,
    BE_OUT_OF_MEMORY = 3,
    BE_BAD_STREAM = 4,
    BE_ENCODER_FAILED = 5,
    BE_FILE_FAILED = 6,
};

// dwConfig of the one record form this library knows.
#define BE_CONFIG_LAME 256

// nMode
enum { BE_MODE_STEREO = 0, BE_MODE_JOINT_STEREO = 1, BE_MODE_DUAL_CHANNEL = 2, BE_MODE_MONO = 3 };

// nPreset; any other number is refused.
enum {
    BE_PRESET_NONE = -1,
    BE_PRESET_R3MIX = 4,
    BE_PRESET_STANDARD = 6,
    BE_PRESET_FAST_STANDARD = 7,
    BE_PRESET_EXTREME = 8,
    BE_PRESET_FAST_EXTREME = 9,
    BE_PRESET_INSANE = 10,
    BE_PRESET_ABR = 11,
    BE_PRESET_CBR = 12,
    BE_PRESET_MEDIUM = 13,
    BE_PRESET_FAST_MEDIUM = 14,
};

// nVbrMethod, used when bEnableVBR is set.
enum {
    BE_VBR_NONE = -1,
    BE_VBR_DEFAULT = 0,
    BE_VBR_OLD = 1,
    BE_VBR_NEW = 2,
    BE_VBR_MTRH = 3,
    BE_VBR_ABR = 4,
};

#pragma pack(push, 1)
// The configuration record, packed, 328 bytes. Fields left zero take the library's defaults.
typedef struct {
    uint32_t dwConfig;         // BE_CONFIG_LAME
    uint32_t dwStructVersion;  // 1
    uint32_t dwStructSize;     // sizeof(BE_CONFIG)
    uint32_t dwSampleRate;     // input rate in Hz
    uint32_t dwReSampleRate;   // output rate in Hz; 0 keeps the input rate
    int32_t nMode;             // BE_MODE_...; MONO takes one input channel, the others two
    uint32_t dwBitrate;        // CBR bit rate, or the VBR minimum, in kbit/s
    uint32_t dwMaxBitrate;     // VBR maximum in kbit/s; 0 leaves it to the library
    int32_t nPreset;           // BE_PRESET_...
    uint32_t dwMpegVersion;    // not used: the rate decides
    uint32_t dwPsyModel;       // not used
    uint32_t dwEmphasis;       // 0 none, 1 50/15 microseconds, 3 CCITT J.17
    int32_t bPrivate;
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
    int32_t bWriteVBRHeader;  // reserve the first frame for the tag beWriteVBRHeader writes
    int32_t bEnableVBR;
    int32_t nVBRQuality;    // 0 (best) to 9
    uint32_t dwVbrAbr_bps;  // ABR mean bit rate in bit/s
    int8_t nVbrMethod;      // BE_VBR_...
    int32_t bNoRes;         // no bit reservoir
    int32_t bStrictIso;
    uint16_t nQuality;  // 0 keeps the library's algorithm quality; 1 to 10 select its quality 0 to 9
    uint8_t btReserved[237];
} BE_CONFIG;

// What beVersion fills in.
typedef struct {
    uint8_t LibraryMajor;  // this library
    uint8_t LibraryMinor;
    uint8_t EngineMajor;  // the encoder engine (libmp3lame)
    uint8_t EngineMinor;
    char Homepage[129];  // the engine's web address
    uint8_t btReserved[123];
} BE_VERSION;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(BE_CONFIG) == 328, "BE_CONFIG is 328 bytes");
static_assert(offsetof(BE_CONFIG, nVbrMethod) == 80, "nVbrMethod at 80");
static_assert(offsetof(BE_CONFIG, bNoRes) == 81, "bNoRes at 81");
static_assert(offsetof(BE_CONFIG, bStrictIso) == 85, "bStrictIso at 85");
static_assert(offsetof(BE_CONFIG, nQuality) == 89, "nQuality at 89");
static_assert(offsetof(BE_VERSION, EngineMajor) == 2 && offsetof(BE_VERSION, EngineMinor) == 3,
              "engine version in the third and fourth byte");
#endif

// A stream is a handle the library gives out; 0 is never one.
typedef uintptr_t BE_STREAM;
typedef uint32_t BE_RESULT;

// Starts a stream. *samples: the most 16-bit samples (all channels counted) that one beEncodeChunk
// call takes; *bufferSize: the output buffer, in bytes, that beEncodeChunk and beDeinitStream need.
BE_RESULT beInitStream(BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize, BE_STREAM* stream);
// Encodes count interleaved 16-bit samples (all channels counted, at most *samples) into output
// (at least *bufferSize bytes); *produced receives the bytes made.
BE_RESULT beEncodeChunk(BE_STREAM stream, uint32_t count, const int16_t* pcm, uint8_t* output,
                        uint32_t* produced);
// Ends the stream: the last frames go to output (at least *bufferSize bytes). The stream stays
// valid for beWriteVBRHeader until beCloseStream.
BE_RESULT beDeinitStream(BE_STREAM stream, uint8_t* output, uint32_t* produced);
BE_RESULT beCloseStream(BE_STREAM stream);
void beVersion(BE_VERSION* version);
// Writes the tag of the stream this thread ended last with beDeinitStream into the first frame of
// the finished file, so decoders know the exact length (encoder delay, padding, frame count).
// Only a regular file is written; anything else (a pipe, a device) fails at once with
// BE_FILE_FAILED.
BE_RESULT beWriteVBRHeader(const char* fileName);
// The same tag for a caller that writes the file itself: copies it into buffer (size bytes) after
// beDeinitStream; *produced receives its length, 0 for a stream made without one. The caller puts
// it over the first frame it wrote, so nothing needs to open the file again by name.
BE_RESULT beGetVBRHeader(BE_STREAM stream, uint8_t* buffer, uint32_t size, uint32_t* produced);

typedef BE_RESULT (*BE_INIT_STREAM)(BE_CONFIG*, uint32_t*, uint32_t*, BE_STREAM*);
typedef BE_RESULT (*BE_ENCODE_CHUNK)(BE_STREAM, uint32_t, const int16_t*, uint8_t*, uint32_t*);
typedef BE_RESULT (*BE_DEINIT_STREAM)(BE_STREAM, uint8_t*, uint32_t*);
typedef BE_RESULT (*BE_CLOSE_STREAM)(BE_STREAM);
typedef void (*BE_VERSION_FN)(BE_VERSION*);
typedef BE_RESULT (*BE_WRITE_VBR_HEADER)(const char*);
typedef BE_RESULT (*BE_GET_VBR_HEADER)(BE_STREAM, uint8_t*, uint32_t, uint32_t*);

#ifdef __cplusplus
}
#endif
