// MP3 files, encoded by the MP3 encoder library (LAME_ENC.DLL, liblame_enc.so) loaded at run time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "encoders/converter.h"
#include "lame_enc.h"

class TDynamicLibrary;

class TLAMEConverter : public TConverter {
  public:
    TLAMEConverter();
    ~TLAMEConverter() override;
    TLAMEConverter(const TLAMEConverter&) = delete;
    TLAMEConverter& operator=(const TLAMEConverter&) = delete;

    bool Open(const std::string& fileName, int maxBlockBytes) override;
    int Write(const int16_t* samples, int byteCount) override;
    int Flush() override { return 0; }
    void Close() override;
    bool SwitchFile(const std::string& fileName) override;
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return loaded; }
    std::string GetDescription() override { return "LAME MP3"; }
    std::string GetExtension() override { return "mp3"; }
    std::string GetId() override { return "LMP3"; }
    std::string GetCopyright() override;
    bool IsStreamable() override { return true; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

    // The configuration record Open hands to the library for the current settings and input format.
    BE_CONFIG MakeConfig() const;
    bool IsOpen() const { return file != nullptr; }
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
    TSampleFormat format{44100, 16, 2};
    int32_t blockSize = 0;
    std::FILE* file = nullptr;
    std::string fileName;
    BE_STREAM stream = 0;
    // Samples one encode call may carry, as the library stated.
    uint32_t chunkSamples = 0;
    std::unique_ptr<uint8_t[]> buffer;
    size_t bufferSize = 0;

    BE_INIT_STREAM beInitStream = nullptr;
    BE_ENCODE_CHUNK beEncodeChunk = nullptr;
    BE_DEINIT_STREAM beDeinitStream = nullptr;
    BE_CLOSE_STREAM beCloseStream = nullptr;
    BE_VERSION_FN beVersion = nullptr;
    BE_WRITE_VBR_HEADER beWriteVBRHeader = nullptr;
    bool loaded = false;
    std::unique_ptr<TDynamicLibrary> library;
};
