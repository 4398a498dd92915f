// MP3 files, encoded by the MP3 encoder library (LAME_ENC.DLL, liblame_enc.so) loaded at run time: ours,
// or LAME's own lame_enc.dll, through LAME's DLL interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "encoders/converter.h"
#include "encoders/tag_set.h"
#include "io/output_file.h"
#include "lame_enc.h"

class TDynamicLibrary;

class TLAMEConverter : public TConverter {
  public:
    static constexpr const char* kLibraryName = "LAME_ENC.DLL";
    TLAMEConverter();
    // Loads the library of that name or path instead (tests).
    explicit TLAMEConverter(const std::string& libraryName);
    ~TLAMEConverter() override;
    TLAMEConverter(const TLAMEConverter&) = delete;
    TLAMEConverter& operator=(const TLAMEConverter&) = delete;

    bool Open(const std::string& fileName, int maxBlockBytes) override;
    int Write(const int16_t* samples, int byteCount) override;
    int Flush() override { return 0; }
    void Close() override;
    bool SwitchFile(const std::string& fileName) override;
    bool IsWriting(const std::string& name) override { return file.Holds(name); }
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return loaded; }
    std::string GetDescription() override { return "LAME MP3"; }
    std::string GetExtension() override { return "mp3"; }
    std::string GetId() override { return "LMP3"; }
    std::string GetCopyright() override;
    void SetTags(const TTagSet& fileTags) override { tags = fileTags; }
    bool IsStreamable() override { return true; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

    // The configuration record Open hands to the library for the current settings and input format.
    BE_CONFIG MakeConfig() const;
    bool IsOpen() const { return stream != nullptr; }
    // The size of the output buffer of the open stream.
    size_t OutputBufferSize() const { return bufferSize; }

    enum : uint8_t { kCBR = 0, kVBR = 1, kABR = 2 };
    uint8_t Mode = kVBR;
    uint8_t CBRPreset = 0;
    int32_t CBRBitRate = 192;
    uint8_t VBRPreset = 2;
    int32_t VBRQuality = 5;
    int32_t VBRMinBitRate = 160;
    int32_t VBRMaxBitRate = 192;
    bool VBRJointStereo = true;
    int32_t ABRBitRate = 192;
    bool Copyright = false;
    bool Original = false;
    bool Private = false;
    bool CRC = false;

  private:
    // Writes bytes of frames from the buffer, the ID3v2 tag ahead of the first.
    void WriteFrames(uint32_t bytes);
    // Ends the stream into the file, puts the tag over its first frame and closes both.
    void Finish();
    // Frees the stream; a library without beGetVBRHeader writes the tag into the closed file of
    // that name first.
    void EndStream(const std::string& taggedFile);

    TSampleFormat format{44100, 16, 2};
    TTagSet tags;
    // The ID3v2 tag until it is written ahead of the first frame, which then begins at firstFrame.
    std::string leadingTag;
    uint64_t firstFrame = 0;
    int32_t blockSize = 0;
    TOutputFile file;
    // Audio has reached the file, which then has its name.
    bool hadAudio = false;
    HBE_STREAM stream = nullptr;
    // Samples one encode call may carry, as the library stated.
    uint32_t chunkSamples = 0;
    std::unique_ptr<uint8_t[]> buffer;
    size_t bufferSize = 0;

    BEINITSTREAM beInitStream = nullptr;
    BEENCODECHUNK beEncodeChunk = nullptr;
    BEDEINITSTREAM beDeinitStream = nullptr;
    BECLOSESTREAM beCloseStream = nullptr;
    BEVERSION beVersion = nullptr;
    // Ours only: the tag without opening the file again. LAME's library writes it by name instead.
    BEGETVBRHEADER beGetVBRHeader = nullptr;
    BEWRITEINFOTAG beWriteInfoTag = nullptr;
    bool loaded = false;
    std::unique_ptr<TDynamicLibrary> library;
};
