/*
 * Turns one frame of interleaved PCM into frame bytes written through a TFrameSink. Encode writes
 * the checksum word and any flags word, resets both channel states, and codes the audio as mono or
 * as an X/Y stereo pair; a silent frame codes no residuals. Each chunk of 4096 blocks is unpacked,
 * run through the predictor and then the level's NN filters, and range-coded. The sink is ended
 * and begun again between chunks, so the coder must be rebased each time.
 */
#include "frame_encoder.h"

#include <cstring>

#include "core/little_endian.h"
#include "crc32.h"

namespace macdll {

namespace {

// Channel values are prepared, filtered and coded in chunks of this many blocks.
constexpr int kChunk = 4096;

constexpr uint32_t kMonoSilence = 1;
constexpr uint32_t kStereoSilence = 1 | 2 | 4;
constexpr uint32_t kPseudoStereo = 4;

void PutBigEndian(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// Only the five round levels pass; 2500 or 6000 are refused.
bool IsKnownLevel(int level) {
    return level >= 1000 && level <= 5000 && level % 1000 == 0;
}

// Level 5000 gives 1,179,648 blocks per frame, 4000 gives 294,912, and lower levels give 73,728.
int BlocksPerFrame(int level) {
    if (level >= 5000)
        return 73728 * 16;
    if (level >= 4000)
        return 73728 * 4;
    return 73728;
}

void TFrameEncoder::TChannelState::Reset() {
    predictor.Reset();
    for (auto& f : filters)
        f->Reset();
    ksum = 16384;
}

void TFrameEncoder::TChannelState::Filter(const int32_t* own, const int32_t* other, int32_t* out, int count) {
    predictor.Run(own, other, out, count);
    for (auto& f : filters)
        f->Run(out, count);
}

// Level 1000 falls to the default and gets no NN filters, only the predictor. Both channel states
// get filters even for mono.
TFrameEncoder::TFrameEncoder(int c, int b, int level) : channels(c), bits(b), blockAlign(c * b / 8) {
    struct TFilterShape {
        int order;
        int shift;
    };
    std::vector<TFilterShape> shapes;
    switch (level) {
        case 2000:
            shapes = {{16, 11}};
            break;
        case 3000:
            shapes = {{64, 11}};
            break;
        case 4000:
            shapes = {{256, 13}, {32, 10}};
            break;
        case 5000:
            shapes = {{1280, 15}, {256, 13}, {16, 11}};
            break;
        default:
            break;
    }
    for (TChannelState& s : states) {
        for (const TFilterShape& shape : shapes)
            s.filters.push_back(std::make_unique<TNNFilter>(shape.order, shape.shift));
    }
    // Six chunk-sized arrays share one allocation. y gets one extra slot because y[0] holds the
    // previous chunk's last Y.
    work = std::make_unique<int32_t[]>(6 * static_cast<size_t>(kChunk) + 1);
    first = work.get();
    second = first + kChunk;
    x = second + kChunk;
    y = x + kChunk;
    rx = y + kChunk + 1;
    ry = rx + kChunk;
}

size_t TFrameEncoder::MaxRequest(int channels) {
    // For stereo this is 4096 × 2 × kMaxResidualBytes + 64 bytes.
    return static_cast<size_t>(kChunk) * static_cast<size_t>(channels) * kMaxResidualBytes + 64;
}

// The silence test runs first, so all-zero stereo gets the full silence flags rather than
// pseudo-stereo.
uint32_t TFrameEncoder::FrameFlags(const uint8_t* pcm, int blocks) const {
    // Only 16-bit frames carry flags.
    if (bits != 16)
        return 0;
    const size_t bytes = static_cast<size_t>(blocks) * static_cast<size_t>(blockAlign);
    const uint8_t* s = pcm;
    bool silent = true;
    for (size_t i = 0; i < bytes && silent; ++i)
        silent = s[i] == 0;
    if (silent)
        return channels == 2 ? kStereoSilence : kMonoSilence;
    if (channels == 2) {
        // Pseudo-stereo means every block's two 16-bit samples are byte-identical, such as 01 02
        // 01 02.
        for (size_t i = 0; i < bytes; i += 4) {
            if (s[i] != s[i + 2] || s[i + 1] != s[i + 3])
                return 0;
        }
        return kPseudoStereo;
    }
    return 0;
}

void TFrameEncoder::Unpack(const uint8_t* pcm, int count, int32_t* a, int32_t* b) const {
    const int step = blockAlign;
    if (bits == 16) {
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = pcm + static_cast<ptrdiff_t>(i) * step;
            a[i] = static_cast<int16_t>(GetLe16(p));
            if (b != nullptr)
                b[i] = static_cast<int16_t>(GetLe16(p + 2));
        }
    } else if (bits == 8) {
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = pcm + static_cast<ptrdiff_t>(i) * step;
            // 8-bit PCM is unsigned, so byte 0 becomes -128 and byte 128 becomes 0.
            a[i] = p[0] - 128;
            if (b != nullptr)
                b[i] = p[1] - 128;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = pcm + static_cast<ptrdiff_t>(i) * step;
            // The three little-endian bytes go into the top of a 32-bit word, and an arithmetic
            // shift sign-extends them: FF FF FF gives -1.
            a[i] = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
            if (b != nullptr)
                b[i] = static_cast<int32_t>(static_cast<uint32_t>(p[3] << 8 | p[4] << 16 | p[5] << 24)) >> 8;
        }
    }
}

void TFrameEncoder::NextChunk(TFrameSink& sink) {
    // Begin may flush staged bytes and return a different pointer, so the coder is rebased onto
    // it. The request grows by the carry bytes still pending.
    sink.End(coder.Position());
    // Deferred carry bytes come out with the next chunk's first byte.
    coder.Rebase(sink.Begin(MaxRequest(channels) + coder.Pending()));
}

void TFrameEncoder::Encode(const uint8_t* pcm, int blocks, TFrameSink& sink) {
    const uint32_t flags = FrameFlags(pcm, blocks);
    const uint32_t crc = Crc32(0, pcm, static_cast<size_t>(blocks) * static_cast<size_t>(blockAlign));
    uint8_t* out = sink.Begin(MaxRequest(channels));
    // The top bit marks a flags word. A CRC of 0x12345679 with flags stored becomes 0x891A2B3C.
    PutBigEndian(out, (crc >> 1) | (flags != 0 ? 0x80000000u : 0u));
    out += 4;
    if (flags != 0) {
        PutBigEndian(out, flags);
        out += 4;
    }
    coder.Start(out);
    states[0].Reset();
    states[1].Reset();
    // Pseudo-stereo and plain mono both code only the first channel. Silent frames take neither
    // branch.
    if (flags == kPseudoStereo || (channels == 1 && flags == 0)) {
        EncodeMono(pcm, blocks, sink);
    } else if (flags == 0) {
        EncodeStereo(pcm, blocks, sink);
    }
    sink.End(coder.Finish());
}

void TFrameEncoder::EncodeMono(const uint8_t* pcm, int blocks, TFrameSink& sink) {
    TChannelState& s = states[0];
    for (int done = 0; done < blocks; done += kChunk) {
        const int n = blocks - done < kChunk ? blocks - done : kChunk;
        // Pseudo-stereo codes the first channel alone.
        Unpack(pcm + static_cast<ptrdiff_t>(done) * blockAlign, n, first, nullptr);
        s.Filter(first, nullptr, rx, n);
        for (int i = 0; i < n; ++i)
            EncodeResidual(coder, s.ksum, rx[i]);
        NextChunk(sink);
    }
}

void TFrameEncoder::EncodeStereo(const uint8_t* pcm, int blocks, TFrameSink& sink) {
    // The first X of a frame sees a Y of 0, because both predictors were just reset.
    y[0] = 0;
    for (int done = 0; done < blocks; done += kChunk) {
        const int n = blocks - done < kChunk ? blocks - done : kChunk;
        Unpack(pcm + static_cast<ptrdiff_t>(done) * blockAlign, n, first, second);
        for (int i = 0; i < n; ++i) {
            const int32_t d = second[i] - first[i];
            x[i] = d;
            // With first 10 and second 3: d is -7, d / 2 truncates to -3, and Y is 7.
            y[i + 1] = first[i] + d / 2;
        }
        // X sees the previous block's Y, Y sees the same block's X.
        TPredictor::RunPair(states[0].predictor, x, y, rx, states[1].predictor, y + 1, x, ry, n);
        for (size_t k = 0; k < states[0].filters.size(); ++k)
            TNNFilter::RunPair(*states[0].filters[k], rx, *states[1].filters[k], ry, n);
        // Residuals alternate X and Y per block, each with its own ksum.
        for (int i = 0; i < n; ++i) {
            EncodeResidual(coder, states[0].ksum, rx[i]);
            EncodeResidual(coder, states[1].ksum, ry[i]);
        }
        // The last Y carries into y[0], so the X predictor sees the previous block's Y across the
        // chunk boundary.
        y[0] = y[n];
        NextChunk(sink);
    }
}

}  // namespace macdll
