// liblame_enc.so: the MP3 encoder entry points over libmp3lame.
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
#include <cstring>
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
};

// Frames of the MP3 frame size one beEncodeChunk call may carry.
constexpr uint32_t kFramesPerCall = 32;
// The largest Layer III frame: 320 kbit/s at 32 kHz, or 160 kbit/s at 8 kHz, plus padding.
constexpr uint32_t kLargestFrameBytes = 1441;
// Frames that can come out of one call beyond its own input: the tag frame, the encoder's look-ahead
// and what the bit reservoir held back.
constexpr uint32_t kBacklogFrames = 8;

// Handles are numbers given out once; a stale or made-up one finds nothing.
std::mutex streamsLock;
std::unordered_map<BE_STREAM, TStream*> streams;
BE_STREAM lastHandle = 0;
thread_local BE_STREAM lastFinished = 0;

TStream* Find(BE_STREAM handle) {
    const std::lock_guard<std::mutex> lock(streamsLock);
    const auto found = streams.find(handle);
    return found != streams.end() ? found->second : nullptr;
}

MPEG_mode ModeOf(int32_t mode) {
    switch (mode) {
        case BE_MODE_MONO:
            return MONO;
        case BE_MODE_JOINT_STEREO:
            return JOINT_STEREO;
        default:
            // libmp3lame has no dual channel of its own; two independent channels are plain stereo.
            return STEREO;
    }
}

vbr_mode VbrModeOf(int8_t method) {
    switch (method) {
        case BE_VBR_OLD:
            return vbr_rh;
        case BE_VBR_NEW:
        case BE_VBR_MTRH:
            return vbr_mtrh;
        case BE_VBR_ABR:
            return vbr_abr;
        default:
            return vbr_default;
    }
}

int PresetOf(int32_t preset) {
    switch (preset) {
        case BE_PRESET_R3MIX:
            return R3MIX;
        case BE_PRESET_STANDARD:
            return STANDARD;
        case BE_PRESET_FAST_STANDARD:
            return STANDARD_FAST;
        case BE_PRESET_EXTREME:
            return EXTREME;
        case BE_PRESET_FAST_EXTREME:
            return EXTREME_FAST;
        case BE_PRESET_INSANE:
            return INSANE;
        case BE_PRESET_MEDIUM:
            return MEDIUM;
        case BE_PRESET_FAST_MEDIUM:
            return MEDIUM_FAST;
        default:
            return 0;
    }
}

// Sets the bit-rate side of the record; false for a preset number this library does not know.
bool ApplyRates(lame_t flags, const BE_CONFIG& config) {
    const bool abr =
        config.nPreset == BE_PRESET_ABR || (config.bEnableVBR != 0 && config.nVbrMethod == BE_VBR_ABR);
    if (abr) {
        lame_set_VBR(flags, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps(flags, static_cast<int>(config.dwVbrAbr_bps / 1000));
        if (config.dwBitrate != 0)
            lame_set_VBR_min_bitrate_kbps(flags, static_cast<int>(config.dwBitrate));
        if (config.dwMaxBitrate != 0)
            lame_set_VBR_max_bitrate_kbps(flags, static_cast<int>(config.dwMaxBitrate));
        return true;
    }
    if (config.nPreset == BE_PRESET_CBR || (config.nPreset == BE_PRESET_NONE && config.bEnableVBR == 0)) {
        lame_set_VBR(flags, vbr_off);
        if (config.dwBitrate != 0)
            lame_set_brate(flags, static_cast<int>(config.dwBitrate));
        return true;
    }
    if (config.nPreset == BE_PRESET_NONE) {
        lame_set_VBR(flags, VbrModeOf(config.nVbrMethod));
        lame_set_VBR_q(flags, std::clamp(config.nVBRQuality, 0, 9));
        if (config.dwBitrate != 0)
            lame_set_VBR_min_bitrate_kbps(flags, static_cast<int>(config.dwBitrate));
        if (config.dwMaxBitrate != 0)
            lame_set_VBR_max_bitrate_kbps(flags, static_cast<int>(config.dwMaxBitrate));
        return true;
    }
    const int preset = PresetOf(config.nPreset);
    if (preset == 0)
        return false;
    // A VBR preset only chooses the quality unless VBR is already on.
    lame_set_VBR(flags, preset == INSANE ? vbr_off : vbr_default);
    // Its result is the quality level the preset stands for, not a success code.
    lame_set_preset(flags, preset);
    return true;
}

lame_t Configure(const BE_CONFIG& config, int channels) {
    lame_t flags = lame_init();
    if (flags == nullptr)
        return nullptr;
    lame_set_num_channels(flags, channels);
    lame_set_in_samplerate(flags, static_cast<int>(config.dwSampleRate));
    lame_set_out_samplerate(
        flags, static_cast<int>(config.dwReSampleRate != 0 ? config.dwReSampleRate : config.dwSampleRate));
    lame_set_mode(flags, ModeOf(config.nMode));
    lame_set_extension(flags, config.bPrivate != 0);
    lame_set_error_protection(flags, config.bCRC != 0);
    lame_set_copyright(flags, config.bCopyright != 0);
    lame_set_original(flags, config.bOriginal != 0);
    lame_set_emphasis(flags, static_cast<int>(config.dwEmphasis));
    lame_set_bWriteVbrTag(flags, config.bWriteVBRHeader != 0);
    lame_set_write_id3tag_automatic(flags, 0);
    bool ok = ApplyRates(flags, config);
    // After the preset, which sets these for itself.
    if (config.bNoRes != 0)
        lame_set_disable_reservoir(flags, 1);
    if (config.bStrictIso != 0)
        lame_set_strict_ISO(flags, 1);
    if (config.nQuality >= 1 && config.nQuality <= 10)
        lame_set_quality(flags, config.nQuality - 1);
    ok = ok && lame_init_params(flags) >= 0;
    if (!ok) {
        lame_close(flags);
        return nullptr;
    }
    return flags;
}

}  // namespace

LAME_ENC_EXPORT BE_RESULT beInitStream(BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,
                                       BE_STREAM* handle) {
    if (config == nullptr || samples == nullptr || bufferSize == nullptr || handle == nullptr)
        return BE_BAD_SETTINGS;
    *handle = 0;
    if (config->dwConfig != BE_CONFIG_LAME || config->dwStructVersion < 1 ||
        config->dwStructSize < sizeof(BE_CONFIG))
        return BE_BAD_RECORD;
    if (config->dwSampleRate == 0)
        return BE_BAD_SETTINGS;
    const int channels = config->nMode == BE_MODE_MONO ? 1 : 2;
    lame_t flags = Configure(*config, channels);
    if (flags == nullptr)
        return BE_BAD_SETTINGS;

    auto* stream = new (std::nothrow) TStream;
    if (stream == nullptr) {
        lame_close(flags);
        return BE_OUT_OF_MEMORY;
    }
    stream->flags = flags;
    stream->channels = channels;
    const auto frameSize = static_cast<uint64_t>(lame_get_framesize(flags));
    const uint64_t inputFrames = frameSize * kFramesPerCall;
    stream->maxSamples = static_cast<uint32_t>(inputFrames * static_cast<uint64_t>(channels));
    // A resampled stream makes more output frames from the same input.
    const uint64_t outRate = static_cast<uint64_t>(lame_get_out_samplerate(flags));
    const uint64_t outputFrames = (inputFrames * outRate + config->dwSampleRate - 1) / config->dwSampleRate;
    const uint64_t mp3Frames = (outputFrames + frameSize - 1) / frameSize + kBacklogFrames;
    // Never below libmp3lame's own estimate for the same input.
    stream->bufferSize =
        static_cast<uint32_t>(std::max(mp3Frames * kLargestFrameBytes, outputFrames * 5 / 4 + 7200));
    // libmp3lame sizes its input buffers at the first call that needs them; a call without samples
    // sizes them now, so encoding allocates nothing.
    unsigned char none[1];
    lame_encode_buffer(flags, nullptr, nullptr, static_cast<int>(inputFrames), none, 0);
    BE_STREAM given = 0;
    try {
        const std::lock_guard<std::mutex> lock(streamsLock);
        given = ++lastHandle;
        streams.emplace(given, stream);
    } catch (const std::bad_alloc&) {
        lame_close(flags);
        delete stream;
        return BE_OUT_OF_MEMORY;
    }
    *samples = stream->maxSamples;
    *bufferSize = stream->bufferSize;
    *handle = given;
    return BE_OK;
}

LAME_ENC_EXPORT BE_RESULT beEncodeChunk(BE_STREAM handle, uint32_t sampleCount, const int16_t* pcm,
                                        uint8_t* output, uint32_t* produced) {
    if (produced == nullptr)
        return BE_BAD_SETTINGS;
    *produced = 0;
    TStream* stream = Find(handle);
    if (stream == nullptr)
        return BE_BAD_STREAM;
    if (sampleCount > stream->maxSamples || output == nullptr || (sampleCount > 0 && pcm == nullptr))
        return BE_BAD_SETTINGS;
    const int frames = static_cast<int>(sampleCount / static_cast<uint32_t>(stream->channels));
    if (frames == 0)
        return BE_OK;
#ifdef LAME_ENC_TEST_ENCODE_FAILS
    return BE_ENCODER_FAILED;
#endif
    // libmp3lame reads the samples without changing them.
    auto* samples = const_cast<short*>(pcm);
    const int size = static_cast<int>(stream->bufferSize);
    const int result = stream->channels == 1
                           ? lame_encode_buffer(stream->flags, samples, samples, frames, output, size)
                           : lame_encode_buffer_interleaved(stream->flags, samples, frames, output, size);
    if (result < 0)
        return BE_ENCODER_FAILED;
    *produced = static_cast<uint32_t>(result);
    return BE_OK;
}

LAME_ENC_EXPORT BE_RESULT beDeinitStream(BE_STREAM handle, uint8_t* output, uint32_t* produced) {
    if (produced == nullptr)
        return BE_BAD_SETTINGS;
    *produced = 0;
    TStream* stream = Find(handle);
    if (stream == nullptr)
        return BE_BAD_STREAM;
    if (output == nullptr)
        return BE_BAD_SETTINGS;
#ifdef LAME_ENC_TEST_FINISH_FAILS
    return BE_ENCODER_FAILED;
#endif
    const int result = lame_encode_flush(stream->flags, output, static_cast<int>(stream->bufferSize));
    if (result < 0)
        return BE_ENCODER_FAILED;
    *produced = static_cast<uint32_t>(result);
    lastFinished = handle;
    return BE_OK;
}

LAME_ENC_EXPORT BE_RESULT beCloseStream(BE_STREAM handle) {
    TStream* stream = nullptr;
    {
        const std::lock_guard<std::mutex> lock(streamsLock);
        const auto found = streams.find(handle);
        if (found == streams.end())
            return BE_BAD_STREAM;
        stream = found->second;
        streams.erase(found);
    }
    if (lastFinished == handle)
        lastFinished = 0;
    lame_close(stream->flags);
    delete stream;
    return BE_OK;
}

LAME_ENC_EXPORT void beVersion(BE_VERSION* version) {
    if (version == nullptr)
        return;
    std::memset(version, 0, sizeof(BE_VERSION));
    lame_version_t engine{};
    get_lame_version_numerical(&engine);
    version->LibraryMajor = 1;
    version->LibraryMinor = 0;
    version->EngineMajor = static_cast<uint8_t>(engine.major);
    version->EngineMinor = static_cast<uint8_t>(engine.minor);
    std::snprintf(version->Homepage, sizeof(version->Homepage), "%s", get_lame_url());
}

LAME_ENC_EXPORT BE_RESULT beGetVBRHeader(BE_STREAM handle, uint8_t* buffer, uint32_t size,
                                         uint32_t* produced) {
    if (produced == nullptr)
        return BE_BAD_SETTINGS;
    *produced = 0;
    TStream* stream = Find(handle);
    if (stream == nullptr)
        return BE_BAD_STREAM;
    if (buffer == nullptr)
        return BE_BAD_SETTINGS;
    const size_t made = lame_get_lametag_frame(stream->flags, buffer, size);
    if (made > size)
        return BE_ENCODER_FAILED;
    *produced = static_cast<uint32_t>(made);
    return BE_OK;
}

LAME_ENC_EXPORT BE_RESULT beWriteVBRHeader(const char* fileName) {
    TStream* stream = Find(lastFinished);
    if (fileName == nullptr)
        return BE_BAD_SETTINGS;
    if (stream == nullptr)
        return BE_BAD_STREAM;
    unsigned char tag[2 * kLargestFrameBytes];
    const size_t size = lame_get_lametag_frame(stream->flags, tag, sizeof(tag));
    if (size == 0)
        return BE_OK;  // the stream was made without a tag frame
    if (size > sizeof(tag))
        return BE_ENCODER_FAILED;
    // Never waits on a FIFO or a device: only a regular file has a first frame to go back to.
    const int fd = ::open(fileName, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return BE_FILE_FAILED;
    struct stat st {};
    BE_RESULT result = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? BE_OK : BE_FILE_FAILED;
    // The placeholder frame follows an ID3v2 tag, if someone put one in front.
    unsigned char head[10];
    off_t offset = 0;
    if (result == BE_OK && ::pread(fd, head, sizeof(head), 0) == sizeof(head) &&
        std::memcmp(head, "ID3", 3) == 0) {
        offset =
            10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f));
        if ((head[5] & 0x10) != 0)
            offset += 10;  // footer
    }
    unsigned char sync[2] = {0, 0};
    // Only a frame header is overwritten, never anything else a damaged or foreign file holds there.
    const bool frame =
        result == BE_OK && ::pread(fd, sync, 2, offset) == 2 && sync[0] == 0xff && (sync[1] & 0xe0) == 0xe0;
    if (!frame || ::pwrite(fd, tag, size, offset) != static_cast<ssize_t>(size))
        result = BE_FILE_FAILED;
    if (::close(fd) != 0)
        result = BE_FILE_FAILED;
    return result;
}

LAME_ENC_EXPORT lame_global_flags* LameEncFlags(BE_STREAM handle) {
    TStream* stream = Find(handle);
    return stream != nullptr ? stream->flags : nullptr;
}
