// GSM 6.10 in its WAVE form: 320 mono samples in a 65-byte block of two frames, through libgsm,
// loaded when the first GSM stream opens.
#include <algorithm>

#include "core/engine_error.h"
#include "encoders/acm/acm_codec.h"
#include "encoders/acm/gsm_library.h"

namespace {

// One block is two 160-sample frames, encoded back to back.
constexpr int kFrames = 320;
constexpr int kBlockBytes = 65;

class TGsmEncoder : public TAcmEncoder {
  public:
    // When create returns null the option is not set; IsValid then reports false and CreateEncoder
    // returns no encoder.
    explicit TGsmEncoder(const TGsmLibrary& library) : library(library), handle(library.create()) {
        int one = 1;
        if (handle != nullptr)
            library.option(handle, GSM_OPT_WAV49, &one);
    }
    ~TGsmEncoder() override {
        if (handle != nullptr)
            library.destroy(handle);
    }
    // Copies are refused because each object destroys its handle, so a copy would free it twice.
    TGsmEncoder(const TGsmEncoder&) = delete;
    TGsmEncoder& operator=(const TGsmEncoder&) = delete;

    bool IsValid() const { return handle != nullptr; }

    // Each block takes 320 mono samples and writes 65 bytes, with the second frame's output
    // starting 32 bytes in. The two encode calls per block stay in this order on one handle.
    void Encode(const int16_t* source, int blocks, uint8_t* dest) override {
        for (int b = 0; b < blocks; ++b) {
            // The library takes its input as modifiable; it gets a copy.
            std::copy_n(source, kFrames, frame);
            library.encode(handle, frame, dest);
            library.encode(handle, frame + 160, dest + 32);
            source += kFrames;
            dest += kBlockBytes;
        }
    }

  private:
    // Held by reference, so the table must outlive the encoder; GsmLibrary's table is kept for the
    // whole process.
    const TGsmLibrary& library;
    gsm handle;
    gsm_signal frame[kFrames];
};

class TGsmCodec : public TAcmCodec {
  public:
    explicit TGsmCodec(const TGsmLibrary* (*loadLibrary)()) : loadLibrary(loadLibrary) {}

    uint16_t Tag() const override { return kWaveFormatGsm610; }
    std::string Name() const override { return "GSM 6.10"; }
    void Formats(const TAcmFormat& source, std::vector<TAcmFormat>& out) const override {
        if (!IsStandardCodecRate(source.SamplesPerSec) || source.Channels != 1)
            return;
        TAcmFormat f;
        f.FormatTag = kWaveFormatGsm610;
        f.Channels = 1;
        f.SamplesPerSec = source.SamplesPerSec;
        // Example: 8000 Hz gives 8000 × 65 / 320 = 1625 bytes per second.
        f.AvgBytesPerSec = source.SamplesPerSec * kBlockBytes / kFrames;
        f.BlockAlign = kBlockBytes;
        f.BitsPerSample = 0;
        f.ExtraSize = 2;
        // The extra bytes carry the 320 samples per block as a little-endian 16-bit value.
        PutLe16(f.Extra.data(), kFrames);
        out.push_back(f);
    }
    int FramesPerBlock(const TAcmFormat&) const override { return kFrames; }
    std::unique_ptr<TAcmEncoder> CreateEncoder(const TAcmFormat&, const TAcmFormat&) const override {
        // Loaded here, not when the program starts: most recordings are not GSM.
        const TGsmLibrary* library = loadLibrary();
        // A missing library is an error the user is told of, while a failed create only yields no
        // encoder.
        if (library == nullptr)
            throw EEngineError(kGsmLibraryMissing);
        auto encoder = std::make_unique<TGsmEncoder>(*library);
        if (!encoder->IsValid())
            return nullptr;
        return encoder;
    }

  private:
    const TGsmLibrary* (*loadLibrary)();
};

}  // namespace

// The loader is passed in so a different table source can be given; GsmCodec uses GsmLibrary.
std::unique_ptr<TAcmCodec> NewGsmCodec(const TGsmLibrary* (*loadLibrary)()) {
    return std::make_unique<TGsmCodec>(loadLibrary);
}

const TAcmCodec& GsmCodec() {
    static const std::unique_ptr<TAcmCodec> codec = NewGsmCodec(&GsmLibrary);
    return *codec;
}
