#include "encoders/mac_converter.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include "core/engine_error.h"
#include "core/little_endian.h"
#include "encoders/apev2_tag.h"
#include "io/write_error.h"
#include "os/dynamic_library.h"
#include "settings/perm.h"
#include "settings/sample_format_settings.h"

namespace {

// The oldest interface version whose calls this converter makes.
constexpr int kInterfaceVersion = 3970;

// True when the file's header counts a finished frame: a decoder plays it.
bool HoldsAFrame(const TOutputPath& output) {
    // The descriptor (52 bytes), then the header, whose total frame count is at 12.
    uint8_t head[68];
    return output.ReadStart(head, sizeof head) && std::memcmp(head, "MAC ", 4) == 0 && GetLe32(head + 64) > 0;
}

// The rest of a file the library writes: it finishes the compressor, which writes the last frame
// and the final layout and closes the file, and then settles the file's name.
class TMACFinish : public TFileFinish {
  public:
    TMACFinish(MacCompressFinishFunc finish, MacCompressDestroyFunc destroy, TOutputPath path, bool audio,
               std::string endTag)
        : finishCompressor(finish),
          destroyCompressor(destroy),
          output(std::move(path)),
          hadAudio(audio),
          tag(std::move(endTag)) {}
    ~TMACFinish() override {
        // A job dropped unrun still leaves a complete file.
        try {
            Run();
        } catch (const std::exception&) {
            // It stays as far as the library got.
        }
    }
    TMACFinish(const TMACFinish&) = delete;
    TMACFinish& operator=(const TMACFinish&) = delete;

    void Take(MacCompressHandle handle) { compressor = handle; }

    void Run() override {
        if (compressor == nullptr)
            return;
        const int result = finishCompressor(compressor, nullptr, 0, 0);
        const int err = errno;
        destroyCompressor(compressor);
        compressor = nullptr;
        const std::string name = output.Target();
        // The tag follows the finished file; one that cannot be added is told, the audio kept.
        int tagError = 0;
        if (result == MAC_OK && hadAudio)
            tagError = AppendTag(output.Path(), tag);
        // No audio, no file: an existing file of the name stays as it was; so does it when the
        // file failed before its first frame. Finished, the last frame is in it.
        int renamed = 0;
        if (hadAudio && (result == MAC_OK || output.IsCommitted()))
            renamed = output.Commit();
        if (!output.IsCommitted())
            output.Discard();
        else
            output.Reset();
        if (renamed != 0)
            ThrowWriteError(name, renamed);
        if (tagError != 0)
            ThrowWriteError(name, tagError);
        if (result == MAC_OK || !hadAudio)
            return;
        if (result == MAC_ERROR_WRITE)
            ThrowWriteError(name, err);
        // Any other refusal leaves the file unfinished just the same.
        throw EEngineError("The Monkey's Audio encoder could not finish \"" + name +
                           "\"; its last moments are missing.");
    }

  private:
    MacCompressFinishFunc finishCompressor;
    MacCompressDestroyFunc destroyCompressor;
    MacCompressHandle compressor = nullptr;
    TOutputPath output;
    bool hadAudio;
    std::string tag;
};

}  // namespace

int MACCompressionLevel(uint8_t quality) {
    static const int kLevels[4] = {1000, 2000, 3000, 4000};
    return kLevels[quality < 4 ? quality : 3];
}

TMACConverter::TMACConverter() : TMACConverter(kLibraryName) {}

TMACConverter::TMACConverter(const std::string& libraryName) : format{44100, 16, 2} {
    library = std::make_unique<TDynamicLibrary>(libraryName);
    if (!library->IsLoaded()) {
        Unload();
        return;
    }
    auto compatibility = library->Entry<MacGetInterfaceCompatibilityFunc>("GetInterfaceCompatibility");
    if (compatibility == nullptr || compatibility(kInterfaceVersion, 0, nullptr) != 0) {
        Unload();
        return;
    }
    createCompressor = library->Entry<MacCompressCreateFunc>("c_APECompress_Create");
    destroyCompressor = library->Entry<MacCompressDestroyFunc>("c_APECompress_Destroy");
    startCompressor = library->Entry<MacCompressStartFunc>("c_APECompress_Start");
    addData = library->Entry<MacCompressAddDataFunc>("c_APECompress_AddData");
    finishCompressor = library->Entry<MacCompressFinishFunc>("c_APECompress_Finish");
    if (createCompressor == nullptr || destroyCompressor == nullptr || startCompressor == nullptr ||
        addData == nullptr || finishCompressor == nullptr) {
        Unload();
    }
}

TMACConverter::~TMACConverter() {
    try {
        Close();
    } catch (const std::exception&) {
        // A file the library could not finish stays as far as it got.
    }
    Unload();
}

void TMACConverter::Unload() {
    createCompressor = nullptr;
    destroyCompressor = nullptr;
    startCompressor = nullptr;
    addData = nullptr;
    finishCompressor = nullptr;
    library.reset();
}

bool TMACConverter::Open(const std::string& fileName, int maxBlockBytes) {
    if (library == nullptr || compressor != nullptr)
        return false;
    blockSize = maxBlockBytes;
    MacWaveFormat wave{};
    wave.formatTag = 1;
    wave.channels = static_cast<uint16_t>(format.Channels);
    wave.samplesPerSec = static_cast<uint32_t>(format.Rate);
    wave.bitsPerSample = static_cast<uint16_t>(format.BitsPerSample);
    wave.blockAlign = static_cast<uint16_t>(format.Channels * format.BitsPerSample / 8);
    wave.avgBytesPerSec = wave.blockAlign * wave.samplesPerSec;
    wave.extraSize = 0;
    const int planned = output.Plan(fileName, true);
    if (planned != 0)
        throw EEngineError(CreateErrorText(fileName, planned));
    int error = 0;
    compressor = createCompressor(&error);
    if (compressor == nullptr)
        return false;
    int result = MAC_ERROR_CREATE_FILE;
    for (int attempt = 0; attempt < 8; ++attempt) {
        result = startCompressor(compressor, output.Path().c_str(), &wave, -1, MACCompressionLevel(Quality),
                                 nullptr, -1);
        // A temporary name someone took meanwhile: another one.
        if (result != MAC_ERROR_CREATE_FILE || errno != EEXIST || !output.IsReplacing())
            break;
        output.Replan();
    }
    if (result != MAC_OK) {
        const int err = errno;
        destroyCompressor(compressor);
        compressor = nullptr;
        output.Discard();
        if (result == MAC_ERROR_CREATE_FILE && err != 0)
            throw EEngineError(CreateErrorText(fileName, err));
        return false;
    }
    output.Created();
    hadAudio = false;
    endTag = ApeTag(FileTagsAt(tags, std::time(nullptr)));
    return true;
}

int TMACConverter::Write(const int16_t* samples, int byteCount) {
    if (compressor == nullptr)
        return 0;
    if (byteCount > 0)
        hadAudio = true;
    const int result = addData(compressor, reinterpret_cast<const unsigned char*>(samples), byteCount);
    if (result == MAC_ERROR_WRITE)
        ThrowWriteError(output.Target(), errno);
    // The library writes a frame at a time: the file takes its name once the first one is whole.
    if (hadAudio && !output.IsCommitted() && HoldsAFrame(output)) {
        const int err = output.Commit();
        if (err != 0)
            ThrowWriteError(output.Target(), err);
    }
    return result == MAC_OK ? byteCount : 0;
}

std::unique_ptr<TFileFinish> TMACConverter::CloseDeferred() {
    if (compressor == nullptr)
        return nullptr;
    auto finish = std::make_unique<TMACFinish>(finishCompressor, destroyCompressor, std::move(output),
                                               hadAudio, std::move(endTag));
    finish->Take(compressor);
    compressor = nullptr;
    return finish;
}

void TMACConverter::Close() {
    if (std::unique_ptr<TFileFinish> finish = CloseDeferred())
        finish->Run();
}

bool TMACConverter::SwitchFile(const std::string& fileName) {
    Close();
    return Open(fileName, blockSize);
}

bool TMACConverter::SwitchFileDeferred(const std::string& fileName, std::unique_ptr<TFileFinish>& finish) {
    finish = CloseDeferred();
    return Open(fileName, blockSize);
}

bool TMACConverter::SaveSettings(TPerm& perm) {
    const bool ok = SaveSampleFormat(format, perm);
    perm.WriteInteger("Quality", GetQuality());
    return ok;
}

bool TMACConverter::LoadSettings(TPerm& perm) {
    if (!LoadInputFormat(perm))
        return false;
    const int32_t quality = perm.ReadInteger("Quality", GetQuality());
    SetQuality(static_cast<uint8_t>(quality < 0 ? 0 : (quality > 3 ? 3 : quality)));
    return true;
}
