#include "encoders/lame_converter.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "core/engine_error.h"
#include "os/dynamic_library.h"
#include "settings/perm.h"
#include "settings/sample_format_settings.h"

namespace {

// Library preset numbers of the VBR presets 1 to 7: Medium, Standard, Extreme, Fast Medium,
// Fast Standard, Fast Extreme, R3mix.
const int32_t kVBRPresets[7] = {BE_PRESET_MEDIUM,      BE_PRESET_STANDARD,      BE_PRESET_EXTREME,
                                BE_PRESET_FAST_MEDIUM, BE_PRESET_FAST_STANDARD, BE_PRESET_FAST_EXTREME,
                                BE_PRESET_R3MIX};

}  // namespace

TLAMEConverter::TLAMEConverter() : TLAMEConverter(kLibraryName) {}

TLAMEConverter::TLAMEConverter(const std::string& libraryName)
    : library(std::make_unique<TDynamicLibrary>(libraryName)) {
    beInitStream = library->Entry<BE_INIT_STREAM>("beInitStream");
    beEncodeChunk = library->Entry<BE_ENCODE_CHUNK>("beEncodeChunk");
    beDeinitStream = library->Entry<BE_DEINIT_STREAM>("beDeinitStream");
    beCloseStream = library->Entry<BE_CLOSE_STREAM>("beCloseStream");
    beVersion = library->Entry<BE_VERSION_FN>("beVersion");
    beGetVBRHeader = library->Entry<BE_GET_VBR_HEADER>("beGetVBRHeader");
    loaded = library->IsLoaded() && beInitStream != nullptr && beEncodeChunk != nullptr &&
             beDeinitStream != nullptr && beCloseStream != nullptr && beVersion != nullptr &&
             beGetVBRHeader != nullptr;
    if (!loaded) {
        beInitStream = nullptr;
        beEncodeChunk = nullptr;
        beDeinitStream = nullptr;
        beCloseStream = nullptr;
        beVersion = nullptr;
        beGetVBRHeader = nullptr;
        library.reset();
    }
}

TLAMEConverter::~TLAMEConverter() {
    try {
        Close();
    } catch (const std::exception&) {
        // The file is as complete as the disk allowed; nobody is left to tell.
    }
}

std::string TLAMEConverter::GetCopyright() {
    std::string text = "Version 1.0";
    if (loaded) {
        BE_VERSION version{};
        beVersion(&version);
        text += "; Using LAME " + std::to_string(version.EngineMajor) + "." +
                std::to_string(version.EngineMinor) +
                " MP3 Compression distributed under the LGPL license. See https://lame.sourceforge.io/";
    }
    return text;
}

BE_CONFIG TLAMEConverter::MakeConfig() const {
    BE_CONFIG config{};
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = 1;
    config.dwStructSize = sizeof(BE_CONFIG);
    config.dwSampleRate = static_cast<uint32_t>(format.Rate);
    config.dwReSampleRate = static_cast<uint32_t>(format.Rate);
    if (format.Channels == 1)
        config.nMode = BE_MODE_MONO;
    else if (Mode == kVBR && !VBRJointStereo)
        config.nMode = BE_MODE_STEREO;
    else
        config.nMode = BE_MODE_JOINT_STEREO;
    config.bPrivate = Private;
    config.bCRC = CRC;
    config.bCopyright = Copyright;
    config.bOriginal = Original;
    config.bWriteVBRHeader = 1;
    if (Mode == kCBR) {
        config.nVbrMethod = BE_VBR_NONE;
        if (CBRPreset == 0) {
            config.nPreset = BE_PRESET_CBR;
            config.dwBitrate = static_cast<uint32_t>(CBRBitRate);
        } else {
            config.nPreset = BE_PRESET_INSANE;
        }
    } else if (Mode == kVBR) {
        config.bEnableVBR = 1;
        config.nVbrMethod = BE_VBR_DEFAULT;
        if (VBRPreset == 0) {
            config.nPreset = BE_PRESET_NONE;
            config.dwBitrate = static_cast<uint32_t>(VBRMinBitRate);
            config.dwMaxBitrate = static_cast<uint32_t>(VBRMaxBitRate);
            // The user's scale has 9 as the best; the library's has 0.
            config.nVBRQuality = 9 - VBRQuality;
        } else {
            config.nPreset = kVBRPresets[std::min<int>(VBRPreset, 7) - 1];
        }
    } else {
        config.nPreset = BE_PRESET_ABR;
        config.bEnableVBR = 1;
        config.dwVbrAbr_bps = static_cast<uint32_t>(ABRBitRate) * 1000;
        config.nVbrMethod = BE_VBR_ABR;
    }
    return config;
}

bool TLAMEConverter::Open(const std::string& name, int maxBlockBytes) {
    if (!loaded || stream != 0)
        return false;
    blockSize = maxBlockBytes;
    // The library takes 16-bit samples in one or two channels; anything else would be encoded as noise.
    if (format.BitsPerSample != 16 || (format.Channels != 1 && format.Channels != 2))
        return false;
    BE_CONFIG config = MakeConfig();
    uint32_t samples = 0;
    uint32_t minimumBuffer = 0;
    BE_STREAM handle = 0;
    if (beInitStream(&config, &samples, &minimumBuffer, &handle) != BE_OK)
        return false;
    // Allocated before the file is made, so a refusal leaves nothing behind.
    const size_t size = std::max<size_t>(static_cast<size_t>(std::max(blockSize, 0)), minimumBuffer);
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[size]);
    const int err = output != nullptr ? file.Create(name, false) : ENOMEM;
    if (err != 0) {
        beCloseStream(handle);
        if (err == ENOMEM)
            return false;
        throw EEngineError(CreateErrorText(name, err));
    }
    hadAudio = false;
    stream = handle;
    chunkSamples = samples;
    buffer = std::move(output);
    bufferSize = size;
    return true;
}

int TLAMEConverter::Write(const int16_t* samples, int byteCount) {
    if (stream == 0 || !file.IsOpen() || byteCount < 2)
        return 0;
    const uint32_t channels = format.Channels == 1 ? 1 : 2;
    uint32_t left = static_cast<uint32_t>(byteCount / 2);
    if (left >= channels)
        hadAudio = true;
    // Whole frames in each call, never more than the library takes at once.
    const uint32_t most = std::max(chunkSamples / channels * channels, channels);
    int written = 0;
    while (left >= channels) {
        const uint32_t count = std::min(left, most);
        uint32_t produced = 0;
        if (beEncodeChunk(stream, count, samples, buffer.get(), &produced) != BE_OK)
            throw EEngineError("The MP3 encoder failed while encoding \"" + file.Name() +
                               "\"; the file ends there.");
        produced = std::min<uint32_t>(produced, static_cast<uint32_t>(bufferSize));
        if (produced > 0) {
            file.Write(buffer.get(), produced);
            written += static_cast<int>(produced);
            // The first frames: now the file plays, and takes its name.
            if (!file.IsCommitted())
                file.Commit();
        }
        samples += count;
        left -= count;
    }
    file.SyncIfDue();
    return written;
}

void TLAMEConverter::Finish() {
    uint32_t produced = 0;
    if (beDeinitStream(stream, buffer.get(), &produced) != BE_OK)
        throw EEngineError("The MP3 encoder could not finish \"" + file.Name() +
                           "\"; its last moments are missing.");
    produced = std::min<uint32_t>(produced, static_cast<uint32_t>(bufferSize));
    if (produced > 0)
        file.Write(buffer.get(), produced);
    // The tag goes over the first frame, which this converter wrote at the start of the file; a
    // pipe or device has the stream without it.
    uint32_t tagBytes = 0;
    if (file.IsSeekable() &&
        beGetVBRHeader(stream, buffer.get(), static_cast<uint32_t>(bufferSize), &tagBytes) == BE_OK &&
        tagBytes > 0) {
        file.WriteAt(buffer.get(), tagBytes, 0);
    }
    file.Close();
}

void TLAMEConverter::Close() {
    if (stream == 0)
        return;
    std::exception_ptr failure;
    if (!hadAudio) {
        // No audio, no file: an existing file of the name stays as it was.
        file.Discard();
    } else if (file.IsOpen()) {
        try {
            Finish();
        } catch (const std::exception&) {
            failure = std::current_exception();
            file.Discard();
        }
    }
    beCloseStream(stream);
    stream = 0;
    buffer.reset();
    bufferSize = 0;
    chunkSamples = 0;
    if (failure)
        std::rethrow_exception(failure);
}

bool TLAMEConverter::SwitchFile(const std::string& name) {
    Close();
    return Open(name, blockSize);
}

bool TLAMEConverter::SaveSettings(TPerm& perm) {
    const bool ok = SaveSampleFormat(format, perm);
    perm.WriteInteger("Mode", Mode);
    perm.WriteInteger("CBRPreset", CBRPreset);
    perm.WriteInteger("CBRBitRate", CBRBitRate);
    perm.WriteInteger("VBRPreset", VBRPreset);
    perm.WriteInteger("VBRQuality", VBRQuality);
    perm.WriteInteger("VBRMinBitRate", VBRMinBitRate);
    perm.WriteInteger("VBRMaxBitRate", VBRMaxBitRate);
    perm.WriteInteger("VBRJointStereo", VBRJointStereo ? 1 : 0);
    perm.WriteInteger("ABRBitRate", ABRBitRate);
    perm.WriteBool("Copyright", Copyright);
    perm.WriteBool("Original", Original);
    perm.WriteBool("Private", Private);
    perm.WriteBool("CRC", CRC);
    return ok;
}

bool TLAMEConverter::LoadSettings(TPerm& perm) {
    if (!LoadInputFormat(perm))
        return false;
    const int32_t mode = perm.ReadInteger("Mode", -1);
    if (mode < 0)
        return false;
    Mode = static_cast<uint8_t>(std::min(mode, 2));
    CBRPreset = static_cast<uint8_t>(std::clamp(perm.ReadInteger("CBRPreset", CBRPreset), 0, 1));
    CBRBitRate = perm.ReadInteger("CBRBitRate", CBRBitRate);
    VBRPreset = static_cast<uint8_t>(std::clamp(perm.ReadInteger("VBRPreset", VBRPreset), 0, 7));
    VBRQuality = perm.ReadInteger("VBRQuality", VBRQuality);
    VBRMinBitRate = perm.ReadInteger("VBRMinBitRate", VBRMinBitRate);
    VBRMaxBitRate = perm.ReadInteger("VBRMaxBitRate", VBRMaxBitRate);
    VBRJointStereo = perm.ReadBool("VBRJointStereo", VBRJointStereo);
    ABRBitRate = perm.ReadInteger("ABRBitRate", ABRBitRate);
    Copyright = perm.ReadBool("Copyright", Copyright);
    Original = perm.ReadBool("Original", Original);
    Private = perm.ReadBool("Private", Private);
    CRC = perm.ReadBool("CRC", CRC);
    return true;
}
