#include "encoders/lame_converter.h"

#include <algorithm>
#include <cerrno>

#include "encoders/write_error.h"
#include "platform/dynamic_library.h"
#include "settings/perm.h"

namespace {

// Library preset numbers of the VBR presets 1 to 7: Medium, Standard, Extreme, Fast Medium,
// Fast Standard, Fast Extreme, R3mix.
const int32_t kVBRPresets[7] = {BE_PRESET_MEDIUM,      BE_PRESET_STANDARD,      BE_PRESET_EXTREME,
                                BE_PRESET_FAST_MEDIUM, BE_PRESET_FAST_STANDARD, BE_PRESET_FAST_EXTREME,
                                BE_PRESET_R3MIX};

template <typename T>
T Entry(const TDynamicLibrary& library, const char* name) {
    return reinterpret_cast<T>(library.Symbol(name));
}

int ErrorNumber() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

TLAMEConverter::TLAMEConverter() : library(std::make_unique<TDynamicLibrary>("LAME_ENC.DLL")) {
    beInitStream = Entry<BE_INIT_STREAM>(*library, "beInitStream");
    beEncodeChunk = Entry<BE_ENCODE_CHUNK>(*library, "beEncodeChunk");
    beDeinitStream = Entry<BE_DEINIT_STREAM>(*library, "beDeinitStream");
    beCloseStream = Entry<BE_CLOSE_STREAM>(*library, "beCloseStream");
    beVersion = Entry<BE_VERSION_FN>(*library, "beVersion");
    beWriteVBRHeader = Entry<BE_WRITE_VBR_HEADER>(*library, "beWriteVBRHeader");
    loaded = library->IsLoaded() && beInitStream != nullptr && beEncodeChunk != nullptr &&
             beDeinitStream != nullptr && beCloseStream != nullptr && beVersion != nullptr &&
             beWriteVBRHeader != nullptr;
    if (!loaded) {
        beInitStream = nullptr;
        beEncodeChunk = nullptr;
        beDeinitStream = nullptr;
        beCloseStream = nullptr;
        beVersion = nullptr;
        beWriteVBRHeader = nullptr;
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
    if (!loaded || file != nullptr)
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
    std::FILE* opened = output != nullptr ? std::fopen(name.c_str(), "wb") : nullptr;
    if (opened == nullptr) {
        beCloseStream(handle);
        return false;
    }
    // Unbuffered: frames reach the file at once, and the stream never allocates a buffer of its own
    // while recording.
    std::setvbuf(opened, nullptr, _IONBF, 0);
    file = opened;
    fileName = name;
    stream = handle;
    chunkSamples = samples;
    buffer = std::move(output);
    bufferSize = size;
    return true;
}

int TLAMEConverter::Write(const int16_t* samples, int byteCount) {
    if (file == nullptr || byteCount < 2)
        return 0;
    const uint32_t channels = format.Channels == 1 ? 1 : 2;
    uint32_t left = static_cast<uint32_t>(byteCount / 2);
    // Whole frames in each call, never more than the library takes at once.
    const uint32_t most = std::max(chunkSamples / channels * channels, channels);
    int written = 0;
    while (left >= channels) {
        const uint32_t count = std::min(left, most);
        uint32_t produced = 0;
        beEncodeChunk(stream, count, samples, buffer.get(), &produced);
        produced = std::min<uint32_t>(produced, static_cast<uint32_t>(bufferSize));
        if (produced > 0) {
            errno = 0;
            if (std::fwrite(buffer.get(), 1, produced, file) != produced)
                ThrowWriteError(fileName, ErrorNumber());
            written += static_cast<int>(produced);
        }
        samples += count;
        left -= count;
    }
    return written;
}

void TLAMEConverter::Close() {
    int error = 0;
    const std::string name = fileName;
    if (file != nullptr) {
        uint32_t produced = 0;
        if (stream != 0)
            beDeinitStream(stream, buffer.get(), &produced);
        produced = std::min<uint32_t>(produced, static_cast<uint32_t>(bufferSize));
        errno = 0;
        if (produced > 0 && std::fwrite(buffer.get(), 1, produced, file) != produced)
            error = ErrorNumber();
        errno = 0;
        if (std::fclose(file) != 0 && error == 0)
            error = ErrorNumber();
        file = nullptr;
        // The tag goes into the closed file while the stream still knows its lengths.
        if (stream != 0)
            beWriteVBRHeader(name.c_str());
    }
    fileName.clear();
    if (stream != 0) {
        beCloseStream(stream);
        stream = 0;
    }
    buffer.reset();
    bufferSize = 0;
    chunkSamples = 0;
    if (error != 0)
        ThrowWriteError(name, error);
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
