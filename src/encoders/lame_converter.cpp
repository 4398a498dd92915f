#include "encoders/lame_converter.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <new>

#include "core/engine_error.h"
#include "encoders/id3v2_tag.h"
#include "os/dynamic_library.h"
#include "settings/perm.h"
#include "settings/sample_format_settings.h"

namespace {

// Library preset numbers of the VBR presets 1 to 7: Medium, Standard, Extreme, Fast Medium,
// Fast Standard, Fast Extreme, R3mix.
const int32_t kVBRPresets[7] = {LQP_MEDIUM,        LQP_STANDARD,     LQP_EXTREME, LQP_FAST_MEDIUM,
                                LQP_FAST_STANDARD, LQP_FAST_EXTREME, LQP_R3MIX};

}  // namespace

TLAMEConverter::TLAMEConverter() : TLAMEConverter(kLibraryName) {}

TLAMEConverter::TLAMEConverter(const std::string& libraryName)
    : library(std::make_unique<TDynamicLibrary>(libraryName)) {
    beInitStream = library->Entry<BEINITSTREAM>("beInitStream");
    beEncodeChunk = library->Entry<BEENCODECHUNK>("beEncodeChunk");
    beDeinitStream = library->Entry<BEDEINITSTREAM>("beDeinitStream");
    beCloseStream = library->Entry<BECLOSESTREAM>("beCloseStream");
    beVersion = library->Entry<BEVERSION>("beVersion");
    beGetVBRHeader = library->Entry<BEGETVBRHEADER>("beGetVBRHeader");
    beWriteInfoTag = library->Entry<BEWRITEINFOTAG>("beWriteInfoTag");
    loaded = library->IsLoaded() && beInitStream != nullptr && beEncodeChunk != nullptr &&
             beDeinitStream != nullptr && beCloseStream != nullptr && beVersion != nullptr &&
             (beGetVBRHeader != nullptr || beWriteInfoTag != nullptr);
    if (!loaded) {
        beInitStream = nullptr;
        beEncodeChunk = nullptr;
        beDeinitStream = nullptr;
        beCloseStream = nullptr;
        beVersion = nullptr;
        beGetVBRHeader = nullptr;
        beWriteInfoTag = nullptr;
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
        text += "; Using LAME " + std::to_string(version.byMajorVersion) + "." +
                std::to_string(version.byMinorVersion) +
                " MP3 Compression distributed under the LGPL license. See https://lame.sourceforge.io/";
    }
    return text;
}

BE_CONFIG TLAMEConverter::MakeConfig() const {
    BE_CONFIG config{};
    config.dwConfig = BE_CONFIG_LAME;
    auto& c = config.format.LHV1;
    c.dwStructVersion = CURRENT_STRUCT_VERSION;
    c.dwStructSize = sizeof(BE_CONFIG);
    c.dwSampleRate = static_cast<uint32_t>(format.Rate);
    c.dwReSampleRate = static_cast<uint32_t>(format.Rate);
    if (format.Channels == 1)
        c.nMode = BE_MP3_MODE_MONO;
    else if (Mode == kVBR && !VBRJointStereo)
        c.nMode = BE_MP3_MODE_STEREO;
    else
        c.nMode = BE_MP3_MODE_JSTEREO;
    c.bPrivate = Private;
    c.bCRC = CRC;
    c.bCopyright = Copyright;
    c.bOriginal = Original;
    c.bWriteVBRHeader = 1;
    if (Mode == kCBR) {
        c.nVbrMethod = VBR_METHOD_NONE;
        if (CBRPreset == 0) {
            c.nPreset = LQP_CBR;
            c.dwBitrate = static_cast<uint32_t>(CBRBitRate);
        } else {
            c.nPreset = LQP_INSANE;
        }
    } else if (Mode == kVBR) {
        c.bEnableVBR = 1;
        c.nVbrMethod = VBR_METHOD_DEFAULT;
        if (VBRPreset == 0) {
            c.nPreset = LQP_NOPRESET;
            c.dwBitrate = static_cast<uint32_t>(VBRMinBitRate);
            c.dwMaxBitrate = static_cast<uint32_t>(VBRMaxBitRate);
            // The user's scale has 9 as the best; the library's has 0.
            c.nVBRQuality = 9 - VBRQuality;
        } else {
            c.nPreset = kVBRPresets[std::min<int>(VBRPreset, 7) - 1];
        }
    } else {
        c.nPreset = LQP_ABR;
        c.bEnableVBR = 1;
        c.dwVbrAbr_bps = static_cast<uint32_t>(ABRBitRate) * 1000;
        c.nVbrMethod = VBR_METHOD_ABR;
    }
    return config;
}

bool TLAMEConverter::Open(const std::string& name, int maxBlockBytes) {
    if (!loaded || stream != nullptr)
        return false;
    blockSize = maxBlockBytes;
    // The library takes 16-bit samples in one or two channels; anything else would be encoded as noise.
    if (format.BitsPerSample != 16 || (format.Channels != 1 && format.Channels != 2))
        return false;
    BE_CONFIG config = MakeConfig();
    uint32_t samples = 0;
    uint32_t minimumBuffer = 0;
    HBE_STREAM handle = nullptr;
    if (beInitStream(&config, &samples, &minimumBuffer, &handle) != BE_ERR_SUCCESSFUL)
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
    // The tag leads, so players see it before the first frame (which later holds the Info tag);
    // it goes out with the first frames, as nothing is written before them.
    leadingTag = Id3v2Tag(FileTagsAt(tags, std::time(nullptr)));
    firstFrame = leadingTag.size();
    hadAudio = false;
    stream = handle;
    chunkSamples = samples;
    buffer = std::move(output);
    bufferSize = size;
    return true;
}

int TLAMEConverter::Write(const int16_t* samples, int byteCount) {
    if (stream == nullptr || !file.IsOpen() || byteCount < 2)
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
        if (beEncodeChunk(stream, count, samples, buffer.get(), &produced) != BE_ERR_SUCCESSFUL)
            throw EEngineError("The MP3 encoder failed while encoding \"" + file.Name() +
                               "\"; the file ends there.");
        produced = std::min<uint32_t>(produced, static_cast<uint32_t>(bufferSize));
        if (produced > 0) {
            WriteFrames(produced);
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

void TLAMEConverter::WriteFrames(uint32_t bytes) {
    if (!leadingTag.empty()) {
        file.Write(leadingTag.data(), leadingTag.size(), buffer.get(), bytes);
        leadingTag.clear();
        return;
    }
    file.Write(buffer.get(), bytes);
}

void TLAMEConverter::Finish() {
    uint32_t produced = 0;
    if (beDeinitStream(stream, buffer.get(), &produced) != BE_ERR_SUCCESSFUL)
        throw EEngineError("The MP3 encoder could not finish \"" + file.Name() +
                           "\"; its last moments are missing.");
    produced = std::min<uint32_t>(produced, static_cast<uint32_t>(bufferSize));
    if (produced > 0 || !leadingTag.empty())
        WriteFrames(produced);
    // The tag goes over the first frame, which this converter wrote after the ID3v2 tag; a pipe or
    // device has the stream without it.
    uint32_t tagBytes = 0;
    if (beGetVBRHeader != nullptr &&
        beGetVBRHeader(stream, buffer.get(), static_cast<uint32_t>(bufferSize), &tagBytes) ==
            BE_ERR_SUCCESSFUL &&
        tagBytes > 0 && file.IsSeekable()) {
        file.WriteAt(buffer.get(), tagBytes, firstFrame);
    }
    // Closing forgets the name.
    const std::string name = file.IsSeekable() ? file.Name() : std::string();
    file.Close();
    EndStream(name);
}

void TLAMEConverter::EndStream(const std::string& taggedFile) {
    HBE_STREAM ending = stream;
    stream = nullptr;
    // LAME's library writes the tag by the file's name once it is closed, and frees the stream then.
    if (!taggedFile.empty() && beGetVBRHeader == nullptr && beWriteInfoTag != nullptr) {
        beWriteInfoTag(ending, taggedFile.c_str());
        return;
    }
    // A finished stream whose tag nobody took waits for it after the close, as LAME documents; a
    // file that failed has no use for its tag, so it is taken here and the close frees the stream.
    if (taggedFile.empty() && beGetVBRHeader != nullptr && buffer != nullptr) {
        uint32_t dropped = 0;
        beGetVBRHeader(ending, buffer.get(), static_cast<uint32_t>(bufferSize), &dropped);
    }
    beCloseStream(ending);
}

void TLAMEConverter::Close() {
    if (stream == nullptr)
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
    if (stream != nullptr)
        EndStream(std::string());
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
