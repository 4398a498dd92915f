// IMA ADPCM (DVI): 4 bits per sample in blocks that start with the raw first sample of each channel.
#include <algorithm>

#include "encoders/acm/acm_codec.h"

#include "core/little_endian.h"

namespace {

constexpr int kStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Codes 0..3 move the step index down by one; codes 4..7 move it up by 2, 4, 6 or 8.
constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct TChannelState {
    int predictor = 0;
    int index = 0;

    // Successive approximation against step, step/2 and step/4, starting change at step/8 so the
    // predictor follows the value a decoder rebuilds. Example: predictor 0, index 0 (step 7),
    // sample 20: 20 ≥ 7 gives code 4 and leaves 13; 13 ≥ 3 gives code 6 and leaves 10; 10 ≥ 1
    // gives code 7. The predictor becomes 11 and the index 8.
    int EncodeSample(int sample) {
        int step = kStepTable[index];
        int diff = sample - predictor;
        int code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        int change = step >> 3;
        if (diff >= step) {
            code |= 4;
            diff -= step;
            change += step;
        }
        step >>= 1;
        if (diff >= step) {
            code |= 2;
            diff -= step;
            change += step;
        }
        step >>= 1;
        if (diff >= step) {
            code |= 1;
            change += step;
        }
        predictor = std::clamp((code & 8) != 0 ? predictor - change : predictor + change, -32768, 32767);
        // The index stays within the 89 entries of kStepTable.
        index = std::clamp(index + kIndexTable[code & 7], 0, 88);
        return code;
    }
};

class TImaEncoder : public TAcmEncoder {
  public:
    TImaEncoder(int channels, int blockAlign, int framesPerBlock)
        : channels(channels), blockAlign(blockAlign), framesPerBlock(framesPerBlock) {}

    void Encode(const int16_t* source, int blocks, uint8_t* dest) override {
        for (int b = 0; b < blocks; ++b) {
            EncodeBlock(source, dest);
            source += framesPerBlock * channels;
            dest += blockAlign;
        }
    }

  private:
    // Each channel's 4-byte header is its first sample, little-endian, the step index carried over
    // from the previous block, and a zero byte. The predictor restarts at that sample, while the
    // index keeps its value across blocks.
    void EncodeBlock(const int16_t* in, uint8_t* out) {
        for (ptrdiff_t c = 0; c < channels; ++c) {
            TChannelState& s = state[c];
            s.predictor = in[c];
            PutLe16(out, static_cast<uint16_t>(in[c]));
            out[2] = static_cast<uint8_t>(s.index);
            out[3] = 0;
            out += 4;
        }
        // Groups of eight samples per channel, four bytes each, low nibble first.
        for (ptrdiff_t frame = 1; frame < framesPerBlock; frame += 8) {
            for (ptrdiff_t c = 0; c < channels; ++c) {
                TChannelState& s = state[c];
                const int16_t* at = in + frame * channels + c;
                for (ptrdiff_t k = 0; k < 8; k += 2) {
                    // Samples of one channel are channels apart in the interleaved input.
                    const int low = s.EncodeSample(at[k * channels]);
                    const int high = s.EncodeSample(at[(k + 1) * channels]);
                    *out++ = static_cast<uint8_t>(low | (high << 4));
                }
            }
        }
    }

    ptrdiff_t channels;
    ptrdiff_t blockAlign;
    ptrdiff_t framesPerBlock;
    // Room for at most two channels.
    TChannelState state[2];
};

class TImaCodec : public TAcmCodec {
  public:
    uint16_t Tag() const override { return kWaveFormatImaAdpcm; }
    std::string Name() const override { return "IMA ADPCM"; }
    void Formats(const TAcmFormat& source, std::vector<TAcmFormat>& out) const override {
        if (!IsStandardCodecRate(source.SamplesPerSec))
            return;
        // Each channel's header holds its first sample.
        out.push_back(AdpcmFormat(source, kWaveFormatImaAdpcm, 4, 1, 2));
    }
    // Frames per block are the first 16-bit field of the destination's extra bytes.
    int FramesPerBlock(const TAcmFormat& dest) const override { return GetLe16(dest.Extra.data()); }
    std::unique_ptr<TAcmEncoder> CreateEncoder(const TAcmFormat&, const TAcmFormat& dest) const override {
        return std::make_unique<TImaEncoder>(dest.Channels, dest.BlockAlign, FramesPerBlock(dest));
    }
};

}  // namespace

const TAcmCodec& ImaAdpcmCodec() {
    static const TImaCodec codec;
    return codec;
}
