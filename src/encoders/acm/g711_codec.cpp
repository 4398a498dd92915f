// CCITT A-law and u-law: one byte per sample at the standard rates, the source's channels.
#include <array>

#include "encoders/acm/acm_codec.h"
#include "encoders/acm/g711.h"

// Works on the one's-complement magnitude cut to 12 bits: values up to 15 become codes 0..15, and
// larger ones get a segment number in the top nibble with four mantissa bits below. Example: 1000
// gives ix 62, halved once to 31 with exponent 2, then 15 + 32 = 47, the sign bit makes 0xAF, and
// 0xAF ^ 0x55 = 0xFA.
uint8_t LinearToALaw(int16_t sample) {
    // Using ~sample rather than negation keeps -32768 in range, because it becomes 32767.
    int ix = (sample < 0 ? ~sample : sample) >> 4;
    if (ix > 15) {
        int exponent = 1;
        while (ix > 16 + 15) {
            ix >>= 1;
            ++exponent;
        }
        ix -= 16;
        ix += exponent << 4;
    }
    if (sample >= 0)
        ix |= 0x80;
    return static_cast<uint8_t>(ix ^ 0x55);
}

uint8_t LinearToMuLaw(int16_t sample) {
    // The 14-bit magnitude plus 33 is capped at 0x1FFF. Example: 1000 gives 250 + 33 = 283, and
    // 283 >> 6 = 4 takes three shifts to clear, so segment is 4. Then high is 4 and low is 15 -
    // (17 & 15) = 14, giving code 0x4E, and the sign bit makes 0xCE.
    int magnitude = ((sample < 0 ? ~sample : sample) >> 2) + 33;
    if (magnitude > 0x1FFF)
        magnitude = 0x1FFF;
    int segment = 1;
    for (int i = magnitude >> 6; i != 0; i >>= 1)
        ++segment;
    const int high = 8 - segment;
    const int low = 0x0F - ((magnitude >> segment) & 0x0F);
    int code = (high << 4) | low;
    if (sample >= 0)
        code |= 0x80;
    return static_cast<uint8_t>(code);
}

namespace {

// The codes depend only on the top 12 (A-law) or 14 (u-law) bits, so a small table does the work.
struct TG711Tables {
    std::array<uint8_t, 4096> alaw{};
    std::array<uint8_t, 16384> ulaw{};
    // Each slot is filled from a sample carrying that slot's top bits, so a lookup gives the same
    // code as calling the converter on any sample sharing those bits.
    TG711Tables() {
        for (int i = 0; i < 4096; ++i)
            alaw[static_cast<size_t>(i)] = LinearToALaw(static_cast<int16_t>((i - 2048) * 16));
        for (int i = 0; i < 16384; ++i)
            ulaw[static_cast<size_t>(i)] = LinearToMuLaw(static_cast<int16_t>((i - 8192) * 4));
    }
};

// Built on first use through thread-safe static initialisation; encoders keep a reference that
// stays valid until the program ends.
const TG711Tables& Tables() {
    static const TG711Tables tables;
    return tables;
}

class TG711Encoder : public TAcmEncoder {
  public:
    TG711Encoder(bool alaw, int channels) : alaw(alaw), channels(channels), tables(Tables()) {}

    void Encode(const int16_t* source, int blocks, uint8_t* dest) override {
        // Each interleaved sample becomes one byte, so dest needs blocks × channels bytes.
        const ptrdiff_t samples = static_cast<ptrdiff_t>(blocks) * channels;
        if (alaw) {
            // source >> 4 lies in -2048..2047, so adding 2048 always indexes inside the 4096
            // entries; the u-law branch does the same with >> 2 and 8192.
            for (ptrdiff_t i = 0; i < samples; ++i)
                dest[i] = tables.alaw[static_cast<unsigned>((source[i] >> 4) + 2048)];
        } else {
            for (ptrdiff_t i = 0; i < samples; ++i)
                dest[i] = tables.ulaw[static_cast<unsigned>((source[i] >> 2) + 8192)];
        }
    }

  private:
    bool alaw;
    int channels;
    const TG711Tables& tables;
};

class TG711Codec : public TAcmCodec {
  public:
    TG711Codec(uint16_t tag, const char* name) : tag(tag), name(name) {}
    uint16_t Tag() const override { return tag; }
    std::string Name() const override { return name; }
    void Formats(const TAcmFormat& source, std::vector<TAcmFormat>& out) const override {
        if (!IsStandardCodecRate(source.SamplesPerSec))
            return;
        TAcmFormat f;
        f.FormatTag = tag;
        f.Channels = source.Channels;
        f.SamplesPerSec = source.SamplesPerSec;
        // One byte per sample: 8000 Hz stereo gives 16000 bytes per second and BlockAlign 2.
        f.AvgBytesPerSec = source.SamplesPerSec * source.Channels;
        f.BlockAlign = source.Channels;
        f.BitsPerSample = 8;
        out.push_back(f);
    }
    int FramesPerBlock(const TAcmFormat&) const override { return 1; }
    std::unique_ptr<TAcmEncoder> CreateEncoder(const TAcmFormat&, const TAcmFormat& dest) const override {
        // Any tag other than A-law's selects the u-law tables.
        return std::make_unique<TG711Encoder>(tag == kWaveFormatALaw, dest.Channels);
    }

  private:
    uint16_t tag;
    const char* name;
};

}  // namespace

const TAcmCodec& ALawCodec() {
    static const TG711Codec codec(kWaveFormatALaw, "CCITT A-Law");
    return codec;
}

const TAcmCodec& MuLawCodec() {
    static const TG711Codec codec(kWaveFormatMuLaw, "CCITT u-Law");
    return codec;
}
