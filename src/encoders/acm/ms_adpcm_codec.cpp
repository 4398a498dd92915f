// Microsoft ADPCM: 4-bit residuals of a two-tap predictor, one of seven standard coefficient pairs
// per channel and block, chosen by trying each.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "encoders/acm/acm_codec.h"

namespace {

constexpr int kCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                     {240, 0}, {460, -208}, {392, -232}};
// New delta is the old one times this value / 256. Negative nibbles index 8..15 through nibble &
// 15.
constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                 768, 614, 512, 409, 307, 230, 230, 230};

struct TChannelCoder {
    int c1 = 0;
    int c2 = 0;
    int delta = 16;
    // sample1 is the latest rebuilt sample and sample2 the one before it, the two the predictor
    // multiplies by c1 and c2.
    int sample1 = 0;
    int sample2 = 0;

    // Encodes one sample the way a decoder will rebuild it; returns the nibble (-8..7) and adds
    // the squared error to error.
    int EncodeSample(int sample, int64_t& error) {
        const int predicted = (sample1 * c1 + sample2 * c2) >> 8;
        const int residual = sample - predicted;
        const int half = delta >> 1;
        // Rounds to the nearest step on both sides of zero. Example: delta 16, residual 37 gives
        // (37 + 8) / 16 = 2; residual -37 gives -2.
        int nibble = residual >= 0 ? (residual + half) / delta : -((half - residual) / delta);
        nibble = std::clamp(nibble, -8, 7);
        // A step that would overflow the decoders' 16-bit delta is not taken.
        while ((kAdaptation[nibble & 15] * delta) >> 8 > 32767)
            nibble += nibble > 0 ? -1 : 1;
        const int rebuilt = std::clamp(predicted + nibble * delta, -32768, 32767);
        // Delta never drops below 16. Example: delta 16 and nibble 7 give 614 × 16 >> 8 = 38;
        // nibble 2 gives 14, raised to 16.
        delta = std::max(16, (kAdaptation[nibble & 15] * delta) >> 8);
        sample2 = sample1;
        sample1 = rebuilt;
        const int64_t e = sample - rebuilt;
        error += e * e;
        return nibble;
    }
};

class TMsAdpcmEncoder : public TAcmEncoder {
  public:
    TMsAdpcmEncoder(int channels, int blockAlign, int framesPerBlock)
        : channels(channels),
          blockAlign(blockAlign),
          framesPerBlock(framesPerBlock),
          nibbles(static_cast<size_t>(channels * framesPerBlock)) {}

    void Encode(const int16_t* source, int blocks, uint8_t* dest) override {
        for (int b = 0; b < blocks; ++b) {
            EncodeBlock(source, dest);
            source += framesPerBlock * channels;
            dest += blockAlign;
        }
    }

  private:
    // A starting delta that fits the size of the first residuals.
    static int StartDelta(const int16_t* in, ptrdiff_t stride, ptrdiff_t frames, int p) {
        // Up to eight residuals, from frame 2 on, since frames 0 and 1 seed the predictor.
        const ptrdiff_t count = std::min<ptrdiff_t>(frames - 2, 8);
        int sum = 0;
        for (ptrdiff_t k = 2; k < 2 + count; ++k) {
            const int predicted =
                (in[(k - 1) * stride] * kCoefficients[p][0] + in[(k - 2) * stride] * kCoefficients[p][1]) >>
                8;
            sum += std::abs(in[k * stride] - predicted);
        }
        // Half the mean absolute residual, between 16 and 32767. Example: a sum of 400 over 8
        // residuals gives 400 / 16 = 25. With two frames or fewer, 16 is used.
        return std::clamp(count > 0 ? sum / static_cast<int>(count * 2) : 16, 16, 32767);
    }

    static TChannelCoder Start(const int16_t* in, ptrdiff_t stride, ptrdiff_t frames, int p) {
        TChannelCoder coder;
        coder.c1 = kCoefficients[p][0];
        coder.c2 = kCoefficients[p][1];
        coder.delta = StartDelta(in, stride, frames, p);
        // Frame 0 and frame 1 seed the history, so encoding starts at frame 2. The header stores
        // these two samples, so a decoder starts from the same state.
        coder.sample2 = in[0];
        coder.sample1 = in[stride];
        return coder;
    }

    // For each channel, all seven coefficient pairs are tried on the whole block and the one with
    // the least squared error is kept. The winner is then encoded again from a fresh start,
    // because trial states are discarded.
    void EncodeBlock(const int16_t* in, uint8_t* out) {
        int predictor[2] = {0, 0};
        int startDelta[2] = {16, 16};
        for (ptrdiff_t c = 0; c < channels; ++c) {
            int64_t best = -1;
            for (int p = 0; p < 7; ++p) {
                TChannelCoder trial = Start(in + c, channels, framesPerBlock, p);
                // Saved before encoding changes it, since the header carries the starting delta.
                const int delta = trial.delta;
                int64_t error = 0;
                // A trial stops as soon as its error reaches the best so far, since error only
                // grows. The strict comparison below keeps the lower pair index on ties.
                for (ptrdiff_t k = 2; k < framesPerBlock && (best < 0 || error < best); ++k)
                    trial.EncodeSample(in[k * channels + c], error);
                if (best < 0 || error < best) {
                    best = error;
                    predictor[c] = p;
                    startDelta[c] = delta;
                }
            }
            TChannelCoder coder = Start(in + c, channels, framesPerBlock, predictor[c]);
            int64_t error = 0;
            // Each channel owns framesPerBlock slots in nibbles; slots 0 and 1 stay unused.
            int8_t* own = nibbles.data() + c * framesPerBlock;
            for (ptrdiff_t k = 2; k < framesPerBlock; ++k)
                own[k] = static_cast<int8_t>(coder.EncodeSample(in[k * channels + c], error));
        }
        // Header: predictors, deltas, second samples, first samples; each field for every channel.
        for (ptrdiff_t c = 0; c < channels; ++c)
            *out++ = static_cast<uint8_t>(predictor[c]);
        auto put16 = [&out](int value) {
            PutLe16(out, static_cast<uint16_t>(value));
            out += 2;
        };
        for (ptrdiff_t c = 0; c < channels; ++c)
            put16(startDelta[c]);
        for (ptrdiff_t c = 0; c < channels; ++c)
            put16(in[channels + c]);
        for (ptrdiff_t c = 0; c < channels; ++c)
            put16(in[c]);
        // Nibbles in frame order, channels interleaved, high nibble first.
        const int8_t* first = nibbles.data();
        // Stereo pairs channel 0 and channel 1 of the same frame in one byte. Mono pairs frames k
        // and k + 1, so step is 2. Example: mono k = 2 packs frame 2 high and frame 3 low.
        const int8_t* second = channels == 2 ? first + framesPerBlock : first + 1;
        const int step = channels == 2 ? 1 : 2;
        for (ptrdiff_t k = 2; k < framesPerBlock; k += step)
            *out++ = static_cast<uint8_t>(((first[k] & 15) << 4) | (second[k] & 15));
    }

    ptrdiff_t channels;
    ptrdiff_t blockAlign;
    ptrdiff_t framesPerBlock;
    // Reused for every block, sized once for channels × framesPerBlock.
    std::vector<int8_t> nibbles;
};

class TMsAdpcmCodec : public TAcmCodec {
  public:
    uint16_t Tag() const override { return kWaveFormatMsAdpcm; }
    std::string Name() const override { return "Microsoft ADPCM"; }
    void Formats(const TAcmFormat& source, std::vector<TAcmFormat>& out) const override {
        if (!IsStandardCodecRate(source.SamplesPerSec))
            return;
        // Each channel's header holds its first two samples.
        TAcmFormat f = AdpcmFormat(source, kWaveFormatMsAdpcm, 7, 2, 32);
        // After frames per block come the pair count and the seven pairs, so the fields end at
        // byte 4 + 7 × 4 = 32. Negative coefficients are stored as two's complement, so -256
        // becomes 0xFF00.
        PutLe16(f.Extra.data() + 2, 7);
        for (int i = 0; i < 7; ++i) {
            PutLe16(f.Extra.data() + 4 + 4 * static_cast<ptrdiff_t>(i),
                    static_cast<uint16_t>(kCoefficients[i][0]));
            PutLe16(f.Extra.data() + 6 + 4 * static_cast<ptrdiff_t>(i),
                    static_cast<uint16_t>(kCoefficients[i][1]));
        }
        out.push_back(f);
    }
    int FramesPerBlock(const TAcmFormat& dest) const override { return GetLe16(dest.Extra.data()); }
    std::unique_ptr<TAcmEncoder> CreateEncoder(const TAcmFormat&, const TAcmFormat& dest) const override {
        return std::make_unique<TMsAdpcmEncoder>(dest.Channels, dest.BlockAlign, FramesPerBlock(dest));
    }
};

}  // namespace

const TAcmCodec& MsAdpcmCodec() {
    static const TMsAdpcmCodec codec;
    return codec;
}
