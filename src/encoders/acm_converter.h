// RIFF WAVE files in any format the codec manager offers for the input: plain PCM or compressed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "encoders/converter.h"
#include "encoders/tag_set.h"
#include "io/riff_writer.h"

class TAcmStream;

class TACMConverter : public TConverter {
  public:
    TACMConverter();
    ~TACMConverter() override;

    bool Open(const std::string& fileName, int maxBlockBytes) override;
    int Write(const int16_t* samples, int byteCount) override;
    int Flush() override { return 0; }
    void Close() override;
    bool SwitchFile(const std::string& fileName) override;
    bool IsWriting(const std::string& fileName) override { return file.Holds(fileName); }
    void setInputFormat(const TSampleFormat& value) override;
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return true; }
    std::string GetDescription() override { return "Windows ACM"; }
    std::string GetExtension() override { return "wav"; }
    std::string GetId() override { return "WACM"; }
    std::string GetCopyright() override { return "Version 1.0"; }
    void SetTags(const TTagSet& fileTags) override { tags = fileTags; }
    bool IsStreamable() override { return false; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

    bool IsOpen() const { return stream != nullptr; }
    int MaxFormatSize() const { return maxFormatSize; }
    // The input format as an 18-byte WAVEFORMATEX.
    const uint8_t* InputWaveFormat() const { return inputWaveFormat.data(); }
    // The destination format: MaxFormatSize bytes, a WAVEFORMATEX and its extra bytes.
    uint8_t* OutputWaveFormat() { return outputWaveFormat.get(); }
    // Where the 32-bit sizes end and the file becomes RF64; tests lower it.
    void SetSizeLimit(uint64_t limit) { sizeLimit = limit; }

  private:
    int WriteEncoded(const uint8_t* data, int bytes);
    int ConvertBlocks(const uint8_t* source, int bytes);
    void Release();

    TSampleFormat format;
    TTagSet tags;
    std::array<uint8_t, 18> inputWaveFormat{};
    int maxFormatSize;
    std::unique_ptr<uint8_t[]> outputWaveFormat;
    TRiffWriter file;
    std::unique_ptr<TAcmStream> stream;
    std::unique_ptr<uint8_t[]> outputBuffer;
    int outputBufferSize = 0;
    // Source bytes that did not fill a codec block; they lead the next Write's blocks.
    std::unique_ptr<uint8_t[]> carry;
    int carryBytes = 0;
    int blockSize = 0;
    bool passThrough = false;
    int sourceFrameBytes = 0;
    uint64_t framesIn = 0;
    uint64_t framesEncoded = 0;
    uint64_t sizeLimit = TRiffWriter::kRiffSizeLimit;
};
