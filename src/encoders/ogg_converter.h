// Ogg Vorbis files, encoded in the process with libvorbis and framed with libogg.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "encoders/converter.h"

class TOggConverter : public TConverter {
  public:
    TOggConverter();
    ~TOggConverter() override;

    bool Open(const std::string& fileName, int maxBlockBytes) override;
    int Write(const int16_t* samples, int byteCount) override;
    int Flush() override { return 0; }
    void Close() override;
    bool SwitchFile(const std::string& fileName) override;
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return true; }
    std::string GetDescription() override { return "Ogg Vorbis"; }
    std::string GetExtension() override { return "ogg"; }
    std::string GetId() override { return "OGG"; }
    std::string GetCopyright() override;
    bool IsStreamable() override { return true; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

    bool IsOpen() const { return file != nullptr; }

    bool QualityMode = true;
    int32_t Quality = 128;
    int32_t MinBitRate = 98304;
    int32_t MaxBitRate = 196608;

  private:
    bool StartStream(std::FILE* output, const std::string& name);
    void WriteHeaders();
    int EncodePendingBlocks();
    // Encodes the blocks the library can give, adding the bytes of the pages written to count.
    void EncodeBlocks(int& count);
    // Puts the pages written on disk.
    void FlushPages(int count);
    // Frames handed to the library at a time.
    static constexpr int kFramesPerHandOver = 1024;
    void WritePage(int* count);
    void WriteBytes(const void* data, size_t size);
    // Frees the encoder and closes the file; true when the close itself succeeded.
    bool ReleaseStream();

    TSampleFormat format;
    // The format of the open stream; a later change applies from the next Open.
    TSampleFormat openFormat;
    std::FILE* file = nullptr;
    std::string fileName;
    // After a failed write nothing more goes to the file: what is there stays decodable.
    bool writeFailed = false;
    ogg_stream_state streamState{};
    ogg_page page{};
    // Granule position of the last page written: how far the file holds the audio.
    ogg_int64_t pageGranule = 0;
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comments{};
    vorbis_dsp_state analysis{};
    vorbis_block block{};
};

// The encoder quality for a Quality of 0..255: Quality / 255, worked out in extended precision.
float OggQuality(int32_t quality);
// The managed nominal bit rate: min + (max - min) x 0.875, truncated toward zero.
long OggNominalBitRate(int32_t minBitRate, int32_t maxBitRate);
