// The MP3 encoder library (lame_enc.dll, liblame_enc.so): LAME's DLL interface over libmp3lame, read
// as LAME's own Dll/BladeMP3EncDLL.c reads it, with the handles and sizes checked.
#include "lame_enc.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include "os/posix_file_win.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>

#include "lame_enc_internal.h"

#ifdef _WIN32
#define LAME_ENC_EXPORT extern "C" __declspec(dllexport)
#else
#define LAME_ENC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct TStream {
    lame_t flags = nullptr;
    int channels = 2;
    uint32_t maxSamples = 0;
    uint32_t bufferSize = 0;
    bool finished = false;
    // The tag went to the caller through beGetVBRHeader, so closing frees the stream.
    bool tagTaken = false;
};

// The largest Layer III frame: 320 kbit/s at 32 kHz, or 160 kbit/s at 8 kHz, plus padding.
constexpr uint32_t kLargestFrameBytes = 1441;
// Frames that can come out of one call beyond its own input: the tag frame, the encoder's look-ahead
// and what the bit reservoir held back.
constexpr uint32_t kBacklogFrames = 8;
// Closed streams waiting for their tag; LAME keeps every one until its tag is written, this library
// the latest few, so a caller that never writes them does not pile them up.
constexpr size_t kMostWaiting = 8;

// Handles are numbers given out once; a stale or made-up one finds nothing.
std::mutex streamsLock;
std::unordered_map<uintptr_t, TStream*> streams;
uintptr_t lastHandle = 0;
// Closed streams that wait for their tag, the latest last.
std::deque<uintptr_t> waiting;
// The stream ended last with beDeinitStream, for beWriteVBRHeader before beCloseStream.
uintptr_t lastFinished = 0;

uintptr_t Number(HBE_STREAM handle) {
    return reinterpret_cast<uintptr_t>(handle);
}
// A number, not an address: a stale handle never finds a later stream at the same place.
HBE_STREAM Handle(uintptr_t number) {
    return reinterpret_cast<HBE_STREAM>(number);  // NOLINT(performance-no-int-to-ptr)
}

TStream* Find(uintptr_t handle) {
    const std::lock_guard<std::mutex> lock(streamsLock);
    const auto found = streams.find(handle);
    return found != streams.end() ? found->second : nullptr;
}

// Takes the stream out of the table; the caller frees it.
TStream* Take(uintptr_t handle) {
    const auto found = streams.find(handle);
    if (found == streams.end())
        return nullptr;
    TStream* stream = found->second;
    streams.erase(found);
    waiting.erase(std::remove(waiting.begin(), waiting.end(), handle), waiting.end());
    if (lastFinished == handle)
        lastFinished = 0;
    return stream;
}

void Free(TStream* stream) {
    if (stream == nullptr)
        return;
    lame_close(stream->flags);
    delete stream;
}

bool KnownPreset(int32_t preset) {
    return (preset >= LQP_NOPRESET && preset <= LQP_FAST_MEDIUM) ||
           (preset >= LQP_PHONE && preset <= LQP_STUDIO && preset % 1000 == 0);
}

// What LAME's PresetOptions does for each preset number.
void ApplyPreset(lame_t flags, int32_t preset) {
    struct Preset {
        int32_t number;
        int lamePreset;  // 0: none
        int quality;     // -1: none
        bool mono;
    };
    static constexpr Preset kPresets[] = {
        {LQP_LOW_QUALITY, 0, 9, false},
        {LQP_HIGH_QUALITY, 0, 2, false},
        {LQP_VOICE_QUALITY, 56, -1, true},
        {LQP_R3MIX, R3MIX, -1, false},
        {LQP_VERYHIGH_QUALITY, 0, 0, false},
        {LQP_STANDARD, STANDARD, -1, false},
        {LQP_FAST_STANDARD, STANDARD_FAST, -1, false},
        {LQP_EXTREME, EXTREME, -1, false},
        {LQP_FAST_EXTREME, EXTREME_FAST, -1, false},
        {LQP_INSANE, INSANE, -1, false},
        {LQP_MEDIUM, MEDIUM, -1, false},
        {LQP_FAST_MEDIUM, MEDIUM_FAST, -1, false},
        {LQP_PHONE, 16, -1, true},
        {LQP_SW, 24, -1, true},
        {LQP_AM, 40, -1, true},
        {LQP_FM, 112, -1, false},
        {LQP_VOICE, 56, -1, true},
        {LQP_RADIO, 112, -1, false},
        {LQP_TAPE, 112, -1, false},
        {LQP_HIFI, 160, -1, false},
        {LQP_CD, 192, -1, false},
        {LQP_STUDIO, 256, -1, false},
    };
    for (const Preset& p : kPresets) {
        if (p.number != preset)
            continue;
        if (p.mono)
            lame_set_mode(flags, MONO);
        if (p.quality >= 0)
            lame_set_quality(flags, p.quality);
        // Its result is the quality level the preset stands for, not a success code.
        if (p.lamePreset != 0)
            lame_set_preset(flags, p.lamePreset);
    }
}

// LAME's reading of the Blade record: the preset and the VBR quality ride in bCRC's upper bits.
void FromBlade(const BE_CONFIG& blade, BE_CONFIG& config) {
    auto& lhv1 = config.format.LHV1;
    const auto& mp3 = blade.format.mp3;
    const int32_t crc = mp3.bCRC;
    const int32_t vbr = (crc >> 12) & 0x0f;
    lhv1.dwStructVersion = CURRENT_STRUCT_VERSION;
    lhv1.dwStructSize = sizeof(BE_CONFIG);
    lhv1.dwSampleRate = mp3.dwSampleRate;
    lhv1.nMode = mp3.byMode & 0x0f;
    lhv1.dwBitrate = mp3.wBitrate;
    lhv1.bPrivate = mp3.bPrivate;
    lhv1.bOriginal = mp3.bOriginal;
    lhv1.bCRC = crc & 0x01;
    lhv1.bCopyright = mp3.bCopyright;
    if (vbr > 0) {
        lhv1.bWriteVBRHeader = 1;
        lhv1.bEnableVBR = 1;
        lhv1.nVBRQuality = vbr - 1;
    }
    lhv1.nPreset = (crc >> 8) & 0x0f;
}

int Clamp(int value, int low, int high) {
    return std::min(std::max(value, low), high);
}

// The settings in the order LAME's beInitStream makes them; BE_ERR_SUCCESSFUL or why not.
BE_ERR Configure(lame_t flags, const BE_CONFIG& record) {
    const auto& c = record.format.LHV1;
    if (c.dwSampleRate == 0 || !KnownPreset(c.nPreset))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    lame_set_in_samplerate(flags, static_cast<int>(c.dwSampleRate));
    lame_set_write_id3tag_automatic(flags, 0);
    if (c.nPreset == LQP_ABR)
        lame_set_preset(flags, Clamp(static_cast<int>(c.dwVbrAbr_bps / 1000), 8, 320));
    if (c.nPreset == LQP_CBR) {
        lame_set_preset(flags, static_cast<int>(c.dwBitrate));
        lame_set_VBR(flags, vbr_off);
    }
    // The record's own settings count below the named presets only.
    if (c.nPreset < LQP_STANDARD) {
        switch (c.nMode) {
            case BE_MP3_MODE_STEREO:
                lame_set_mode(flags, STEREO);
                break;
            case BE_MP3_MODE_JSTEREO:
                lame_set_mode(flags, JOINT_STEREO);
                break;
            case BE_MP3_MODE_MONO:
                lame_set_mode(flags, MONO);
                break;
            case BE_MP3_MODE_DUALCHANNEL:
                lame_set_mode(flags, DUAL_CHANNEL);
                break;
            default:
                return BE_ERR_INVALID_FORMAT_PARAMETERS;
        }
        if (c.bEnableVBR != 0) {
            lame_set_VBR_q(flags, Clamp(c.nVBRQuality, 0, 9));
            switch (c.nVbrMethod) {
                case VBR_METHOD_NONE:
                    lame_set_VBR(flags, vbr_off);
                    break;
                case VBR_METHOD_DEFAULT:
                    lame_set_VBR(flags, vbr_default);
                    break;
                case VBR_METHOD_OLD:
                    lame_set_VBR(flags, vbr_rh);
                    break;
                case VBR_METHOD_NEW:
                case VBR_METHOD_MTRH:
                    lame_set_VBR(flags, vbr_mtrh);
                    break;
                case VBR_METHOD_ABR:
                    lame_set_VBR(flags, vbr_abr);
                    break;
                default:
                    return BE_ERR_INVALID_FORMAT_PARAMETERS;
            }
        } else {
            lame_set_VBR(flags, vbr_off);
        }
        if (c.dwBitrate != 0)
            lame_set_brate(flags, static_cast<int>(c.dwBitrate));
        // An ABR rate selects ABR whatever the method says, as it always has.
        if (c.dwVbrAbr_bps > 0) {
            lame_set_VBR(flags, vbr_abr);
            lame_set_VBR_mean_bitrate_kbps(flags,
                                           Clamp(static_cast<int>((c.dwVbrAbr_bps + 500) / 1000), 8, 320));
        }
    }
    ApplyPreset(flags, c.nPreset);
    if (c.dwReSampleRate > 0)
        lame_set_out_samplerate(flags, static_cast<int>(c.dwReSampleRate));
    if (c.nMode == BE_MP3_MODE_MONO)
        lame_set_mode(flags, MONO);
    lame_set_num_channels(flags, c.nMode == BE_MP3_MODE_MONO ? 1 : 2);
    lame_set_strict_ISO(flags, c.bStrictIso != 0);
    lame_set_copyright(flags, c.bCopyright != 0);
    lame_set_original(flags, c.bOriginal != 0);
    lame_set_error_protection(flags, c.bCRC != 0);
    lame_set_extension(flags, c.bPrivate != 0);
    if (c.dwEmphasis != 0)
        lame_set_emphasis(flags, static_cast<int>(c.dwEmphasis));
    if (c.dwBitrate > 0)
        lame_set_VBR_min_bitrate_kbps(flags, static_cast<int>(c.dwBitrate));
    if (c.dwMaxBitrate > 0)
        lame_set_VBR_max_bitrate_kbps(flags, static_cast<int>(c.dwMaxBitrate));
    if (c.bNoRes != 0)
        lame_set_disable_reservoir(flags, 1);
    lame_set_bWriteVbrTag(flags, c.bWriteVBRHeader != 0);
    if ((c.nQuality & 0xff) == (~(c.nQuality >> 8) & 0xff))
        lame_set_quality(flags, Clamp(c.nQuality & 0xff, 0, 9));
    return lame_init_params(flags) >= 0 ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_FORMAT_PARAMETERS;
}

// The output bytes count input frames (per channel) can make at most, resampling included.
uint32_t BufferFor(lame_t flags, uint64_t inputFrames) {
    const auto frameSize = static_cast<uint64_t>(lame_get_framesize(flags));
    const auto inRate = static_cast<uint64_t>(lame_get_in_samplerate(flags));
    const auto outRate = static_cast<uint64_t>(lame_get_out_samplerate(flags));
    const uint64_t outputFrames = (inputFrames * outRate + inRate - 1) / inRate;
    const uint64_t mp3Frames = (outputFrames + frameSize - 1) / frameSize + kBacklogFrames;
    // Never below libmp3lame's own estimate for the same input.
    const uint64_t bytes = std::max(mp3Frames * kLargestFrameBytes, outputFrames * 5 / 4 + 7200);
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, INT32_MAX));
}

// Puts the stream's tag over the first frame of the file, after an ID3v2 tag if one leads.
BE_ERR WriteTag(lame_t flags, const char* fileName) {
    unsigned char tag[2 * kLargestFrameBytes];
    const size_t size = lame_get_lametag_frame(flags, tag, sizeof(tag));
    if (size == 0)
        return BE_ERR_SUCCESSFUL;  // the stream was made without a tag frame
    if (size > sizeof(tag) || fileName == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // Never waits on a FIFO or a device: only a regular file has a first frame to go back to.
    const int fd = ::open(fileName, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    unsigned char head[10];
    off_t offset = 0;
    if (ok && ::pread(fd, head, sizeof(head), 0) == sizeof(head) && std::memcmp(head, "ID3", 3) == 0) {
        offset =
            10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f));
        if ((head[5] & 0x10) != 0)
            offset += 10;  // footer
    }
    unsigned char sync[2] = {0, 0};
    // Only a frame header is overwritten, never anything else a damaged or foreign file holds there.
    ok = ok && ::pread(fd, sync, 2, offset) == 2 && sync[0] == 0xff && (sync[1] & 0xe0) == 0xe0;
    ok = ok && ::pwrite(fd, tag, size, offset) == static_cast<ssize_t>(size);
    ok = ::close(fd) == 0 && ok;
    return ok ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_FORMAT_PARAMETERS;
}

// The build date, as LAME reports it.
void BuildDate(BE_VERSION& version) {
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;  // "Mmm dd yyyy"
    version.byMonth = 1;
    for (int m = 0; m < 12; ++m) {
        if (std::strncmp(date, &kMonths[static_cast<size_t>(3 * m)], 3) == 0)
            version.byMonth = static_cast<uint8_t>(m + 1);
    }
    version.byDay = static_cast<uint8_t>(std::atoi(date + 4));
    version.wYear = static_cast<uint16_t>(std::atoi(date + 7));
}

}  // namespace

LAME_ENC_EXPORT BE_ERR beInitStream(BE_CONFIG* record, uint32_t* samples, uint32_t* bufferSize,
                                    HBE_STREAM* handle) {
    if (record == nullptr || samples == nullptr || bufferSize == nullptr || handle == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *handle = nullptr;
    BE_CONFIG config{};
    if (record->dwConfig == BE_CONFIG_MP3) {
        FromBlade(*record, config);
    } else if (record->dwConfig == BE_CONFIG_LAME) {
        // A shorter record (an older or MSVC-packed one) leaves the rest zero.
        std::memcpy(&config, record, std::min<size_t>(record->format.LHV1.dwStructSize, sizeof(BE_CONFIG)));
        config.dwConfig = BE_CONFIG_LAME;
    } else {
        return BE_ERR_INVALID_FORMAT;
    }
    lame_t flags = lame_init();
    if (flags == nullptr)
        return BE_ERR_NO_MORE_HANDLES;
    const BE_ERR result = Configure(flags, config);
    if (result != BE_ERR_SUCCESSFUL) {
        lame_close(flags);
        return result;
    }
    auto* stream = new (std::nothrow) TStream;
    if (stream == nullptr) {
        lame_close(flags);
        return BE_ERR_NO_MORE_HANDLES;
    }
    stream->flags = flags;
    stream->channels = lame_get_num_channels(flags);
    // One MP3 frame per call, as LAME's library says: 1152 samples of each channel, 576 below 32 kHz.
    const auto frameSize = static_cast<uint32_t>(lame_get_framesize(flags));
    stream->maxSamples = frameSize * static_cast<uint32_t>(stream->channels);
    stream->bufferSize = BufferFor(flags, frameSize);
    // libmp3lame sizes its input buffers at the first call that needs them; a call without samples
    // sizes them now, so encoding allocates nothing.
    unsigned char none[1];
    lame_encode_buffer(flags, nullptr, nullptr, static_cast<int>(frameSize), none, 0);
    uintptr_t given = 0;
    try {
        const std::lock_guard<std::mutex> lock(streamsLock);
        given = ++lastHandle;
        streams.emplace(given, stream);
    } catch (const std::bad_alloc&) {
        Free(stream);
        return BE_ERR_NO_MORE_HANDLES;
    }
    *samples = stream->maxSamples;
    *bufferSize = stream->bufferSize;
    *handle = Handle(given);
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT BE_ERR beEncodeChunk(HBE_STREAM handle, uint32_t sampleCount, const int16_t* pcm,
                                     uint8_t* output, uint32_t* produced) {
    if (produced == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *produced = 0;
    TStream* stream = Find(Number(handle));
    if (stream == nullptr)
        return BE_ERR_INVALID_HANDLE;
    if (output == nullptr || (sampleCount > 0 && pcm == nullptr))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    uint32_t frames = sampleCount / static_cast<uint32_t>(stream->channels);
    // LAME's library took 2304 for a mono frame of 1152, which old callers relied on.
    if (stream->channels == 1 && sampleCount == 2304 && stream->maxSamples == 1152)
        frames = 1152;
    if (frames == 0)
        return BE_ERR_SUCCESSFUL;
    if (frames > static_cast<uint32_t>(INT32_MAX) / 4)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
#ifdef LAME_ENC_TEST_ENCODE_FAILS
    return BE_ERR_BUFFER_TOO_SMALL;
#endif
    // LAME takes any count into a buffer it trusts to be large enough; this library bounds the output
    // to what that many samples can make, so a short buffer fails instead of being overrun.
    const int size = static_cast<int>(std::max(stream->bufferSize, BufferFor(stream->flags, frames)));
    // libmp3lame reads the samples without changing them.
    auto* samples = const_cast<short*>(pcm);
    const int n = static_cast<int>(frames);
    const int result = stream->channels == 1
                           ? lame_encode_buffer(stream->flags, samples, samples, n, output, size)
                           : lame_encode_buffer_interleaved(stream->flags, samples, n, output, size);
    if (result < 0)
        return BE_ERR_BUFFER_TOO_SMALL;
    *produced = static_cast<uint32_t>(result);
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT BE_ERR beEncodeChunkFloatS16NI(HBE_STREAM handle, uint32_t count, const float* left,
                                               const float* right, uint8_t* output, uint32_t* produced) {
    if (produced == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *produced = 0;
    TStream* stream = Find(Number(handle));
    if (stream == nullptr)
        return BE_ERR_INVALID_HANDLE;
    if (count == 0)
        return BE_ERR_SUCCESSFUL;
    if (output == nullptr || left == nullptr || (stream->channels == 2 && right == nullptr) ||
        count > static_cast<uint32_t>(INT32_MAX) / 4)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const int size = static_cast<int>(std::max(stream->bufferSize, BufferFor(stream->flags, count)));
    const int result = lame_encode_buffer_float(stream->flags, left, right != nullptr ? right : left,
                                                static_cast<int>(count), output, size);
    if (result < 0)
        return BE_ERR_BUFFER_TOO_SMALL;
    *produced = static_cast<uint32_t>(result);
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT BE_ERR beDeinitStream(HBE_STREAM handle, uint8_t* output, uint32_t* produced) {
    if (produced == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *produced = 0;
    TStream* stream = Find(Number(handle));
    if (stream == nullptr)
        return BE_ERR_INVALID_HANDLE;
    if (output == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
#ifdef LAME_ENC_TEST_FINISH_FAILS
    return BE_ERR_BUFFER_TOO_SMALL;
#endif
    const int result = lame_encode_flush(stream->flags, output, static_cast<int>(stream->bufferSize));
    if (result < 0)
        return BE_ERR_BUFFER_TOO_SMALL;
    *produced = static_cast<uint32_t>(result);
    const std::lock_guard<std::mutex> lock(streamsLock);
    stream->finished = true;
    lastFinished = Number(handle);
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT BE_ERR beFlushNoGap(HBE_STREAM handle, uint8_t* output, uint32_t* produced) {
    if (produced == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *produced = 0;
    TStream* stream = Find(Number(handle));
    if (stream == nullptr)
        return BE_ERR_INVALID_HANDLE;
    if (output == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const int result = lame_encode_flush_nogap(stream->flags, output, static_cast<int>(stream->bufferSize));
    if (result < 0)
        return BE_ERR_BUFFER_TOO_SMALL;
    *produced = static_cast<uint32_t>(result);
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT BE_ERR beCloseStream(HBE_STREAM handle) {
    const uintptr_t number = Number(handle);
    TStream* freed = nullptr;
    TStream* displaced = nullptr;
    {
        const std::lock_guard<std::mutex> lock(streamsLock);
        const auto found = streams.find(number);
        if (found == streams.end())
            return BE_ERR_INVALID_HANDLE;
        TStream* stream = found->second;
        const bool waits = std::find(waiting.begin(), waiting.end(), number) != waiting.end();
        // An ended stream with a tag still to write waits for beWriteInfoTag or beWriteVBRHeader, the
        // order LAME documents; closing it a second time lets it go.
        if (!waits && stream->finished && !stream->tagTaken && lame_get_bWriteVbrTag(stream->flags) != 0) {
            if (waiting.size() >= kMostWaiting)
                displaced = Take(waiting.front());
            waiting.push_back(number);
            if (lastFinished == number)
                lastFinished = 0;
        } else {
            freed = Take(number);
        }
    }
    Free(displaced);
    Free(freed);
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT void beVersion(BE_VERSION* version) {
    if (version == nullptr)
        return;
    std::memset(version, 0, sizeof(BE_VERSION));
    lame_version_t engine{};
    get_lame_version_numerical(&engine);
    version->byDLLMajorVersion = 1;
    version->byDLLMinorVersion = 32;
    version->byMajorVersion = static_cast<uint8_t>(engine.major);
    version->byMinorVersion = static_cast<uint8_t>(engine.minor);
    version->byAlphaLevel = static_cast<uint8_t>(engine.alpha);
    version->byBetaLevel = static_cast<uint8_t>(engine.beta);
    BuildDate(*version);
    std::snprintf(version->zHomepage, sizeof(version->zHomepage), "%s", get_lame_url());
}

LAME_ENC_EXPORT BE_ERR beGetVBRHeader(HBE_STREAM handle, uint8_t* buffer, uint32_t size, uint32_t* produced) {
    if (produced == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *produced = 0;
    TStream* stream = Find(Number(handle));
    if (stream == nullptr)
        return BE_ERR_INVALID_HANDLE;
    if (buffer == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const size_t made = lame_get_lametag_frame(stream->flags, buffer, size);
    if (made > size)
        return BE_ERR_BUFFER_TOO_SMALL;
    *produced = static_cast<uint32_t>(made);
    const std::lock_guard<std::mutex> lock(streamsLock);
    stream->tagTaken = stream->finished;
    return BE_ERR_SUCCESSFUL;
}

LAME_ENC_EXPORT BE_ERR beWriteInfoTag(HBE_STREAM handle, const char* fileName) {
    TStream* stream = nullptr;
    {
        const std::lock_guard<std::mutex> lock(streamsLock);
        stream = Take(Number(handle));
    }
    if (stream == nullptr)
        return BE_ERR_INVALID_HANDLE;
    BE_ERR result = BE_ERR_SUCCESSFUL;
    if (lame_get_bWriteVbrTag(stream->flags) != 0)
        result = stream->finished ? WriteTag(stream->flags, fileName) : BE_ERR_INVALID_FORMAT_PARAMETERS;
    Free(stream);
    return result;
}

LAME_ENC_EXPORT BE_ERR beWriteVBRHeader(const char* fileName) {
    uintptr_t closed = 0;
    TStream* open = nullptr;
    {
        const std::lock_guard<std::mutex> lock(streamsLock);
        if (!waiting.empty()) {
            closed = waiting.back();
        } else if (lastFinished != 0) {
            // Before beCloseStream, as this library's callers once did: the stream stays the caller's.
            const auto found = streams.find(lastFinished);
            open = found != streams.end() ? found->second : nullptr;
        }
    }
    if (closed != 0)
        return beWriteInfoTag(Handle(closed), fileName);
    if (open == nullptr)
        return BE_ERR_INVALID_HANDLE;
    if (lame_get_bWriteVbrTag(open->flags) == 0)
        return BE_ERR_SUCCESSFUL;
    const BE_ERR result = WriteTag(open->flags, fileName);
    // Written: closing it frees it.
    const std::lock_guard<std::mutex> lock(streamsLock);
    open->tagTaken = result == BE_ERR_SUCCESSFUL;
    return result;
}

#ifdef LAME_ENC_TEST_HOOK
LAME_ENC_EXPORT lame_global_flags* LameEncFlags(HBE_STREAM handle) {
    TStream* stream = Find(Number(handle));
    return stream != nullptr ? stream->flags : nullptr;
}
#endif
