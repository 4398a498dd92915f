// Ogg Opus files, encoded in the process with libopusenc (loaded when the first file opens) and
// written through the output-file layer. Pages leave the encoder at least every half second, so
// a kill loses less than a second; a normal finish drains the encoder, whose last page trims the
// stream to the exact length recorded. Any capture rate: libopusenc resamples to 48 kHz and keeps
// the original rate in the header.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "encoders/converter.h"
#include "encoders/opus_library.h"
#include "encoders/tag_set.h"
#include "io/output_file.h"

class TOpusConverter : public TConverter {
  public:
    enum TApplication : int32_t { kAudio = 0, kVoice = 1 };
    enum TRateControl : int32_t { kVBR = 0, kCVBR = 1, kCBR = 2 };

    // loadLibrary gives the library's functions when a file opens, or null when it is missing.
    explicit TOpusConverter(const TOpusLibrary* (*loadLibrary)() = &OpusLibrary);
    ~TOpusConverter() override;
    TOpusConverter(const TOpusConverter&) = delete;
    TOpusConverter& operator=(const TOpusConverter&) = delete;

    bool Open(const std::string& fileName, int maxBlockBytes) override;
    int Write(const int16_t* samples, int byteCount) override;
    int Flush() override { return 0; }
    void Close() override;
    bool SwitchFile(const std::string& fileName) override;
    bool IsWriting(const std::string& name) override { return file && file->Holds(name); }
    void setInputFormat(const TSampleFormat& value) override { format = value; }
    TSampleFormat* getInputFormat() override { return &format; }
    bool IsAvailable() override { return true; }
    std::string GetDescription() override { return "Opus"; }
    std::string GetExtension() override { return "opus"; }
    std::string GetId() override { return "OPUS"; }
    std::string GetCopyright() override;
    bool IsStreamable() override { return true; }
    void SetTags(const TTagSet& fileTags) override { tags = fileTags; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

    bool IsOpen() const { return file != nullptr; }

    static constexpr int32_t kMinBitrate = 6;
    static constexpr int32_t kMaxBitrate = 510;
    static constexpr int32_t kMaxComplexity = 10;
    // The bit rate of "automatic": per channel, so 64 kbit/s for stereo and 32 for mono.
    static constexpr int32_t kAutomaticBitratePerChannel = 32;
    // kbit/s, or 0: automatic by the channels.
    int32_t Bitrate = 0;
    TApplication Application = kAudio;
    // libopus's effort, 0 (fastest) to 10 (best).
    int32_t Complexity = kMaxComplexity;
    TRateControl RateControl = kVBR;

    // The bit rate a stream of that many channels is encoded at, in kbit/s.
    int32_t BitrateFor(int channels) const;

    // The longest stretch of audio (in 48 kHz samples) libopusenc keeps before it writes a page.
    static constexpr int kMuxingDelay = 24000;

  private:
    bool StartStream(std::unique_ptr<TOutputFile> output);
    // Throws what a callback caught during the last call into the library, else the library's code.
    void Check(int result);
    [[noreturn]] void FailEncoder(int result);
    // Destroys the encoder (without draining it) and closes the file (removes it when it got no
    // audio); a failed close is thrown when reportClose.
    void ReleaseStream(bool reportClose);

    // libopusenc's callbacks, with the converter as user data.
    static int WriteCallback(void* user, const unsigned char* page, opus_int32 bytes);
    static int CloseCallback(void* user);
    void WriteOut(const unsigned char* page, size_t bytes);

    const TOpusLibrary* (*loadLibrary)();
    const TOpusLibrary* opus = nullptr;
    TSampleFormat format;
    // The format of the open stream; a later change applies from the next Open.
    TSampleFormat openFormat;
    // The user's tags; each file expands them at its own start.
    TTagSet tags;
    std::unique_ptr<TOutputFile> file;
    OggOpusEnc* encoder = nullptr;
    // Audio has been handed to the encoder.
    bool hadAudio = false;
    // After a failed write nothing more goes to the file: what is there stays decodable.
    bool writeFailed = false;
    // What a callback caught, passed on once libopusenc has returned.
    std::exception_ptr callbackError;
    // Bytes written by the callbacks during the current call.
    int written = 0;

    // 8-bit samples widened for libopusenc, kFramesPerHandOver frames at a time.
    static constexpr int kFramesPerHandOver = 1024;
    std::unique_ptr<int16_t[]> convertBuffer;
    int convertChannels = 0;
};
