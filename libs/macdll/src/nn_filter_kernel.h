// The per-sample NN filter step, built once per instruction set from a lane policy that supplies
// Dot (32-bit wrap-around sum of coef x hist) and Adapt (coef += sign x adapt, 16-bit wrap, for a
// sign of -1, 0 or 1).
// Everything here has internal linkage: copies built for different instruction sets must never be
// merged by the linker.
#pragma once

#include <cstdint>
#include <cstring>

#include "nn_filter.h"

namespace macdll {
namespace {

inline int16_t ClampToInt16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// One sample through one filter; avg and pos live in registers of the caller's loop.
template <class Lanes>
inline int32_t NNStep(TNNState& f, int32_t x, int32_t& avg, int& pos) {
    const int order = f.order;
    int16_t* const hist = f.hist + pos - order;
    int16_t* const adapt = f.adapt + pos - order;
    const int32_t dot = Lanes::Dot(f.coef, hist, order);
    const int64_t round = int64_t{1} << (f.shift - 1);
    const int32_t e = static_cast<int32_t>(x - ((static_cast<int64_t>(dot) + round) >> f.shift));
    // Without a branch: its direction is as good as random.
    Lanes::Adapt(f.coef, adapt, order, static_cast<int16_t>((e > 0) - (e < 0)));
    f.hist[pos] = ClampToInt16(x);
    const int64_t m = x < 0 ? -static_cast<int64_t>(x) : x;
    int16_t step = 0;
    if (m != 0) {
        step = m > 3 * static_cast<int64_t>(avg) ? 32 : (m > avg + avg / 3 ? 16 : 8);
        if (x < 0)
            step = static_cast<int16_t>(-step);
    }
    f.adapt[pos] = step;
    avg += static_cast<int32_t>((m - avg) / 16);
    f.adapt[pos - 1] = static_cast<int16_t>(f.adapt[pos - 1] >> 1);
    f.adapt[pos - 2] = static_cast<int16_t>(f.adapt[pos - 2] >> 1);
    f.adapt[pos - 8] = static_cast<int16_t>(f.adapt[pos - 8] >> 1);
    if (++pos == f.capacity) {
        std::memmove(f.hist, f.hist + pos - order, static_cast<size_t>(order) * sizeof(int16_t));
        std::memmove(f.adapt, f.adapt + pos - order, static_cast<size_t>(order) * sizeof(int16_t));
        pos = order;
    }
    return e;
}

template <class Lanes>
inline void RunNNKernel(TNNState& f, int32_t* data, int count) {
    int32_t avg = f.avg;
    int pos = f.pos;
    for (int i = 0; i < count; ++i)
        data[i] = NNStep<Lanes>(f, data[i], avg, pos);
    f.avg = avg;
    f.pos = pos;
}

// Two independent filters (the two channels) in one loop, so their work overlaps.
template <class Lanes>
inline void RunNNPairKernel(TNNState& f0, int32_t* data0, TNNState& f1, int32_t* data1, int count) {
    int32_t avg0 = f0.avg;
    int32_t avg1 = f1.avg;
    int pos0 = f0.pos;
    int pos1 = f1.pos;
    for (int i = 0; i < count; ++i) {
        data0[i] = NNStep<Lanes>(f0, data0[i], avg0, pos0);
        data1[i] = NNStep<Lanes>(f1, data1[i], avg1, pos1);
    }
    f0.avg = avg0;
    f0.pos = pos0;
    f1.avg = avg1;
    f1.pos = pos1;
}

}  // namespace
}  // namespace macdll
