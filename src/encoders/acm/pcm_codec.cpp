// PCM: 8 or 16 bits at the source's rate; a stereo source may also become mono.
#include <bit>
#include <cstring>

#include "encoders/acm/acm_codec.h"

#include "core/little_endian.h"

namespace {

// WAVE samples are little-endian, as the engine's are.
static_assert(std::endian::native == std::endian::little);

// 16-bit samples to 8-bit unsigned, rounded to the nearest step (no offset towards minus),
// the loudest ones held at the top; silence at 0x80.
inline uint8_t To8(int sample) {
    const int rounded = (sample + 128) >> 8;
    return static_cast<uint8_t>((rounded > 127 ? 127 : rounded) + 128);
}

class TPcmEncoder : public TAcmEncoder {
  public:
    TPcmEncoder(int sourceChannels, int destChannels, int destBits)
        : sourceChannels(sourceChannels), mix(destChannels < sourceChannels), eightBit(destBits == 8) {}

    void Encode(const int16_t* source, int blocks, uint8_t* dest) override {
        const size_t samples = static_cast<size_t>(blocks) * static_cast<size_t>(sourceChannels);
        if (!mix && !eightBit) {
            std::memcpy(dest, source, samples * 2);
        } else if (!mix) {
            for (size_t i = 0; i < samples; ++i)
                dest[i] = To8(source[i]);
        } else {
            // The mix of two channels is their mean, rounded down.
            for (ptrdiff_t i = 0; i < blocks; ++i) {
                const int mean = (source[2 * i] + source[2 * i + 1]) >> 1;
                if (eightBit) {
                    dest[i] = To8(mean);
                } else {
                    const auto value = static_cast<uint16_t>(mean);
                    PutLe16(dest + 2 * i, value);
                }
            }
        }
    }

  private:
    int sourceChannels;
    bool mix;
    bool eightBit;
};

class TPcmCodec : public TAcmCodec {
  public:
    uint16_t Tag() const override { return kWaveFormatPcm; }
    std::string Name() const override { return "PCM"; }
    void Formats(const TAcmFormat& source, std::vector<TAcmFormat>& out) const override {
        for (uint16_t bits : {8, 16}) {
            for (uint16_t channels = 1; channels <= source.Channels; ++channels)
                out.push_back(PcmAcmFormat(source.SamplesPerSec, bits, channels));
        }
    }
    int FramesPerBlock(const TAcmFormat&) const override { return 1; }
    std::unique_ptr<TAcmEncoder> CreateEncoder(const TAcmFormat& source,
                                               const TAcmFormat& dest) const override {
        return std::make_unique<TPcmEncoder>(source.Channels, dest.Channels, dest.BitsPerSample);
    }
};

}  // namespace

const TAcmCodec& PcmCodec() {
    static const TPcmCodec codec;
    return codec;
}
