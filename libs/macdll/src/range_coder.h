// The 32-bit range coder of the frame data and the adaptive residual model on top of it.
#pragma once

#include <cstdint>

namespace macdll {

class TRangeCoder {
  public:
    // Starts a frame; bytes go to out, which must have room for everything coded before the
    // next Rebase or Finish.
    void Start(uint8_t* out) {
        low = 0;
        range = kTop;
        cache = 0;
        pending = 0;
        pos = out;
    }

    // A symbol of the given start and width out of 65536, or a raw 16-bit value (width 1).
    void EncodeShift(uint32_t start, uint32_t width) {
        Normalize();
        const uint32_t r = range >> 16;
        range = r * width;
        low += r * start;
    }

    // value, uniformly out of [0, total); total is at most 65536.
    void EncodeUniform(uint32_t value, uint32_t total) {
        Normalize();
        const uint32_t r = range / total;
        range = r;
        low += r * value;
    }

    // Writes the tail; returns the end of the frame's bytes.
    uint8_t* Finish() {
        Normalize();
        const uint32_t t = (low >> 23) + 1;
        if (t > 0xFF) {
            Emit(cache + 1, 0x00);
        } else {
            Emit(cache, 0xFF);
        }
        *pos++ = static_cast<uint8_t>(t & 0xFF);
        *pos++ = 0;
        *pos++ = 0;
        *pos++ = 0;
        return pos;
    }

    uint8_t* Position() const { return pos; }
    // Bytes held back until a carry is settled.
    uint32_t Pending() const { return pending; }
    // Continues writing at out (the bytes before it have been taken away).
    void Rebase(uint8_t* out) { pos = out; }

  private:
    static constexpr uint32_t kTop = 1u << 31;
    static constexpr uint32_t kBottom = 1u << 23;

    void Normalize() {
        while (range <= kBottom) {
            if (low < (0xFFu << 23)) {
                Emit(cache, 0xFF);
                cache = low >> 23;
            } else if (low >= kTop) {
                Emit(cache + 1, 0x00);
                cache = (low >> 23) & 0xFF;
            } else {
                ++pending;
            }
            low = (low << 8) & (kTop - 1);
            range <<= 8;
        }
    }

    // The byte first, then the deferred bytes, which all take the same value.
    void Emit(uint32_t byte, uint8_t deferred) {
        *pos++ = static_cast<uint8_t>(byte);
        for (; pending > 0; --pending)
            *pos++ = deferred;
    }

    uint32_t low = 0;
    uint32_t range = kTop;
    uint32_t cache = 0;
    uint32_t pending = 0;
    uint8_t* pos = nullptr;
};

// Start points of the residual model's symbols 0..63 (out of 65536); each symbol's width is the next
// start point minus its own.
struct TSymbolModel {
    uint32_t start[65];
};

constexpr TSymbolModel MakeSymbolModel() {
    constexpr uint32_t kFirst[21] = {0,     19578, 36160, 48417, 56323, 60899, 63265,
                                     64435, 64971, 65232, 65351, 65416, 65447, 65466,
                                     65476, 65482, 65485, 65488, 65490, 65491, 65492};
    TSymbolModel m{};
    for (int s = 0; s < 21; ++s)
        m.start[s] = kFirst[s];
    for (int s = 21; s < 64; ++s)
        m.start[s] = 65472 + static_cast<uint32_t>(s);
    m.start[64] = 65536;
    return m;
}

inline constexpr TSymbolModel kSymbolModel = MakeSymbolModel();
static_assert(kSymbolModel.start[21] == kSymbolModel.start[20] + 1, "symbol 20 has width 1");

inline uint32_t BitLength(uint32_t v) {
    return 32 - static_cast<uint32_t>(__builtin_clz(v));
}

// One residual with the channel's running sum (which starts at 16384 in every frame).
inline void EncodeResidual(TRangeCoder& coder, uint32_t& ksum, int32_t r) {
    const uint32_t u = r > 0 ? 2u * static_cast<uint32_t>(r) - 1u : 0u - 2u * static_cast<uint32_t>(r);
    uint32_t pivot = ksum >> 5;
    if (pivot == 0)
        pivot = 1;
    const uint32_t q = u / pivot;
    const uint32_t base = u - q * pivot;
    ksum += (u + 1) / 2 - ((ksum + 16) >> 5);
    if (q < 63) {
        coder.EncodeShift(kSymbolModel.start[q], kSymbolModel.start[q + 1] - kSymbolModel.start[q]);
    } else {
        coder.EncodeShift(kSymbolModel.start[63], 1);
        coder.EncodeShift(q >> 16, 1);
        coder.EncodeShift(q & 0xFFFF, 1);
    }
    if (pivot < 65536) {
        coder.EncodeUniform(base, pivot);
    } else {
        const uint32_t extra = BitLength(pivot) - 16;
        coder.EncodeUniform(base >> extra, (pivot >> extra) + 1);
        coder.EncodeUniform(base & ((1u << extra) - 1), 1u << extra);
    }
}

// The most bytes one residual can add to the coder's output.
inline constexpr int kMaxResidualBytes = 12;

}  // namespace macdll
