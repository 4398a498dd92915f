// Ogg Vorbis files, encoded in the process with libvorbis and framed with libogg, both loaded when
// the first file opens.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <memory>
#include <string>

#include "encoders/converter.h"
#include "encoders/tag_set.h"
#include "encoders/vorbis_library.h"
#include "io/output_file.h"

class TOggConverter : public TConverter {
  public:
    // loadLibrary gives the libraries' functions when a file opens, or null when they are missing.
    explicit TOggConverter(const TVorbisLibrary* (*loadLibrary)() = &VorbisLibrary);
    ~TOggConverter() override;

    bool Open(const std::string& fileName, int maxBlockBytes) override;
    int Write(const int16_t* samples, int byteCount) override;
    int Flush() override { return 0; }
    void Close() override;
    bool SwitchFile(const std::string& fileName) override;
    bool IsWriting(const std::string& name) override { return file && file->Holds(name); }
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return true; }
    std::string GetDescription() override { return "Ogg Vorbis"; }
    std::string GetExtension() override { return "ogg"; }
    std::string GetId() override { return "OGG"; }
    std::string GetCopyright() override;
    void SetTags(const TTagSet& fileTags) override { tags = fileTags; }
    bool IsStreamable() override { return true; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

    bool IsOpen() const { return file != nullptr; }
    // The stream serial of the open file.
    int StreamSerial() const { return streamState.serialno; }

    bool QualityMode = true;
    int32_t Quality = 128;
    int32_t MinBitRate = 98304;
    int32_t MaxBitRate = 196608;

  private:
    bool StartStream(std::unique_ptr<TOutputFile> output);
    void WriteHeaders();
    int EncodePendingBlocks();
    // Encodes the blocks the library can give, adding the bytes of the pages written to count.
    void EncodeBlocks(int& count);
    // Frames handed to the library at a time.
    static constexpr int kFramesPerHandOver = 1024;
    void WritePage(int* count);
    // Frees the encoder and closes the file (removes it when it got no audio); a failed close is
    // thrown when reportClose.
    void ReleaseStream(bool reportClose);

    const TVorbisLibrary* (*loadLibrary)();
    // The libraries' functions, from the first Open on.
    const TVorbisLibrary* vorbis = nullptr;
    TSampleFormat format;
    TTagSet tags;
    // The format of the open stream; a later change applies from the next Open.
    TSampleFormat openFormat;
    std::unique_ptr<TOutputFile> file;
    // Audio has reached the file, which then has its name.
    bool hadAudio = false;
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
