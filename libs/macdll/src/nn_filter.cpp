/*
 * Builds the NN filters and runs them in place over data. Each filter owns one int16 block that
 * holds its weights plus its history and adaptation windows, and picks its kernels once by
 * processor. The scalar lanes keep the vector kernels' wrap-around arithmetic, so every kernel
 * version gives the same output. RunPair drives two filters through one call.
 */
#include "nn_filter.h"

#include <algorithm>

#include "nn_filter_kernel.h"

namespace macdll {

namespace {

// Room for this many samples between two moves of the windows back to the front.
constexpr int kWindowRun = 4096;

struct TScalarLanes {
    static int32_t Dot(const int16_t* coef, const int16_t* hist, int order) {
        // The sum is accumulated unsigned so that overflow wraps, as the 32-bit vector adds do,
        // instead of being signed overflow.
        uint32_t sum = 0;
        for (int j = 0; j < order; ++j)
            sum += static_cast<uint32_t>(coef[j] * hist[j]);
        return static_cast<int32_t>(sum);
    }
    static void Adapt(int16_t* coef, const int16_t* adapt, int order, int16_t sign) {
        for (int j = 0; j < order; ++j)
            coef[j] = static_cast<int16_t>(coef[j] + adapt[j] * sign);
    }
};

}  // namespace

void RunNNScalar(TNNState& state, int32_t* data, int count) {
    RunNNKernel<TScalarLanes>(state, data, count);
}

void RunNNPairScalar(TNNState& f0, int32_t* data0, TNNState& f1, int32_t* data1, int count) {
    RunNNPairKernel<TScalarLanes>(f0, data0, f1, data1, count);
}

TNNKernels BestNNKernels() {
#if defined(__x86_64__) || defined(__i386__)
    // As a static local, this is checked on the first call only; later calls return the cached
    // choice.
    static const TNNKernels best = __builtin_cpu_supports("avx2") ? TNNKernels{RunNNAvx2, RunNNPairAvx2}
                                                                  : TNNKernels{RunNNSse2, RunNNPairSse2};
    return best;
#else
    return {RunNNScalar, RunNNPairScalar};
#endif
}

void TNNFilter::RunPair(TNNFilter& first, int32_t* data0, TNNFilter& second, int32_t* data1, int count) {
    // Both filters run through the first filter's pair kernel; the second filter's own selection
    // is not consulted.
    first.kernels.pair(first.state, data0, second.state, data1, count);
}

TNNFilter::TNNFilter(int order, int shift) : kernels(BestNNKernels()) {
    state.order = order;
    state.shift = shift;
    // Memory is laid out as coef[order], then hist[capacity], then adapt[capacity]. For example,
    // order 16 gives capacity 4112 and 8240 int16 in all.
    state.capacity = order + kWindowRun;
    const size_t size = static_cast<size_t>(order) + 2 * static_cast<size_t>(state.capacity);
    memory = std::make_unique<int16_t[]>(size);
    state.coef = memory.get();
    state.hist = state.coef + order;
    state.adapt = state.hist + state.capacity;
    Reset();
}

void TNNFilter::Reset() {
    std::fill_n(state.coef, state.order, int16_t{0});
    std::fill_n(state.hist, state.capacity, int16_t{0});
    std::fill_n(state.adapt, state.capacity, int16_t{0});
    state.avg = 0;
    // pos starts at order, so the first window is the zeroed front. NNStep also touches
    // adapt[pos-8], which needs pos of at least 8; this holds because order is a multiple of 16.
    state.pos = state.order;
}

}  // namespace macdll
