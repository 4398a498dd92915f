// FLAC files, encoded in the process with libFLAC's stream encoder (loaded when the first file
// opens), written through the output-file layer. Every frame reaches the file as soon as libFLAC
// makes it, so a kill loses at most one block; a normal finish fills in STREAMINFO (length, MD5)
// and the seek table reserved at the start.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "encoders/converter.h"
#include "encoders/flac_library.h"
#include "encoders/tag_set.h"
#include "io/output_file.h"

class TFlacConverter : public TConverter {
  public:
    // loadLibrary gives the library's functions when a file opens, or null when it is missing.
    explicit TFlacConverter(const TFlacLibrary* (*loadLibrary)() = &FlacLibrary);
    ~TFlacConverter() override;
    TFlacConverter(const TFlacConverter&) = delete;
    TFlacConverter& operator=(const TFlacConverter&) = delete;

    bool Open(const std::string& fileName, int maxBlockBytes) override;
    int Write(const int16_t* samples, int byteCount) override;
    int Flush() override { return 0; }
    void Close() override;
    bool SwitchFile(const std::string& fileName) override;
    bool IsWriting(const std::string& name) override { return file && file->Holds(name); }
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return true; }
    std::string GetDescription() override { return "FLAC"; }
    std::string GetExtension() override { return "flac"; }
    std::string GetId() override { return "FLAC"; }
    std::string GetCopyright() override;
    void SetTags(const TTagSet& fileTags) override { tags = fileTags; }
    bool IsStreamable() override { return true; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

    bool IsOpen() const { return file != nullptr; }

    static constexpr int32_t kMaxLevel = 8;
    // libFLAC's compression level, 0 (fastest) to 8 (smallest).
    int32_t CompressionLevel = 5;
    // libFLAC decodes every frame again and compares it with the input.
    bool Verify = false;

    // Seek points reserved in every file; when a long recording fills them, every other one is
    // dropped and the spacing doubles.
    static constexpr int kSeekPoints = 512;
    static constexpr int kSeekSpacingSeconds = 10;

  private:
    struct TSeekPoint {
        uint64_t sample;
        uint64_t offset;  // from the first frame
        uint32_t frameSamples;
    };

    bool StartStream(std::unique_ptr<TOutputFile> output);
    // Hands frames to libFLAC; throws what the output or the library failed with.
    void Encode(const int32_t* interleaved, int frames);
    [[noreturn]] void FailEncoder();
    void AddSeekPoint(uint64_t sample, uint64_t position, uint32_t frameSamples);
    void WriteSeekTable();
    // Frees the encoder (without finishing it) and closes the file (removes it when it got no
    // audio); a failed close is thrown when reportClose.
    void ReleaseStream(bool reportClose);

    // libFLAC's callbacks, with the converter as client data.
    static FLAC__StreamEncoderWriteStatus WriteCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                        size_t bytes, uint32_t samples, uint32_t currentFrame,
                                                        void* client);
    static FLAC__StreamEncoderSeekStatus SeekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                                      void* client);
    static FLAC__StreamEncoderTellStatus TellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                                      void* client);
    void WriteOut(const FLAC__byte* buffer, size_t bytes, uint32_t samples);

    const TFlacLibrary* (*loadLibrary)();
    const TFlacLibrary* flac = nullptr;
    TSampleFormat format;
    TTagSet tags;
    // The format of the open stream; a later change applies from the next Open.
    TSampleFormat openFormat;
    std::unique_ptr<TOutputFile> file;
    FLAC__StreamEncoder* encoder = nullptr;
    // Audio has been handed to the encoder.
    bool hadAudio = false;
    // After a failed write nothing more goes to the file: what is there stays decodable.
    bool writeFailed = false;
    // What a callback caught, passed on once libFLAC has returned.
    std::exception_ptr callbackError;
    // Bytes written by the callbacks during the current call.
    int written = 0;
    // Where libFLAC writes next, and how far the file reaches.
    uint64_t position = 0;
    uint64_t end = 0;
    // Where the first frame and the seek table begin (0: not yet written).
    uint64_t audioOffset = 0;
    uint64_t seekTableOffset = 0;
    uint64_t samplesInFile = 0;

    // Samples converted for libFLAC, kFramesPerHandOver frames at a time.
    static constexpr int kFramesPerHandOver = 1024;
    std::unique_ptr<int32_t[]> convertBuffer;
    int convertChannels = 0;

    // The placeholders libFLAC writes; the points the frames give, written over them at the end.
    std::unique_ptr<FLAC__StreamMetadata_SeekPoint[]> placeholders;
    FLAC__StreamMetadata seekTable{};
    // The tags, ahead of the seek table; libFLAC fills in its own vendor string.
    FLAC__StreamMetadata* comments = nullptr;
    FLAC__StreamMetadata* metadata[2] = {nullptr, &seekTable};
    std::unique_ptr<TSeekPoint[]> points;
    int pointCount = 0;
    uint64_t pointSpacing = 0;
    uint64_t nextPointSample = 0;
};

// Turns byteCount bytes of little-endian PCM (8-bit unsigned, 16- or 24-bit signed) into samples
// in out; returns the number of samples.
int FlacSamplesFromPcm(const void* pcm, int byteCount, int bitsPerSample, int32_t* out);
