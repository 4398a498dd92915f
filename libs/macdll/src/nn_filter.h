// The NN filters: sign-sign LMS filters with 16-bit taps that follow the adaptive predictor.
#pragma once

#include <cstdint>
#include <memory>

namespace macdll {

// One filter's state, shared with the vector kernels. hist and adapt are rolling windows: the
// newest `order` entries end at pos; when pos reaches capacity they move back to the front.
struct TNNState {
    int order = 0;
    int shift = 0;
    int32_t avg = 0;
    int pos = 0;
    int capacity = 0;
    int16_t* coef = nullptr;
    int16_t* hist = nullptr;
    int16_t* adapt = nullptr;
};

// Filters data in place (data[i] becomes its prediction error); one version per instruction set.
// The pair versions run two filters of the same shape side by side.
using TNNKernel = void (*)(TNNState& state, int32_t* data, int count);
using TNNPairKernel = void (*)(TNNState& f0, int32_t* data0, TNNState& f1, int32_t* data1, int count);
struct TNNKernels {
    TNNKernel single;
    TNNPairKernel pair;
};
void RunNNScalar(TNNState& state, int32_t* data, int count);
void RunNNPairScalar(TNNState& f0, int32_t* data0, TNNState& f1, int32_t* data1, int count);
#if defined(__x86_64__) || defined(__i386__)
void RunNNSse2(TNNState& state, int32_t* data, int count);
void RunNNPairSse2(TNNState& f0, int32_t* data0, TNNState& f1, int32_t* data1, int count);
void RunNNAvx2(TNNState& state, int32_t* data, int count);
void RunNNPairAvx2(TNNState& f0, int32_t* data0, TNNState& f1, int32_t* data1, int count);
#endif
// The fastest kernels the processor runs.
TNNKernels BestNNKernels();

class TNNFilter {
  public:
    // order is a multiple of 16.
    TNNFilter(int order, int shift);
    // Frame start: weights, histories and the running average back to zero.
    void Reset();
    void Run(int32_t* data, int count) { kernels.single(state, data, count); }
    // Two filters of the same shape, each on its own data.
    static void RunPair(TNNFilter& first, int32_t* data0, TNNFilter& second, int32_t* data1, int count);
    // Tests compare the kernels on the same input.
    void UseKernels(TNNKernels k) { kernels = k; }

  private:
    TNNState state;
    std::unique_ptr<int16_t[]> memory;
    TNNKernels kernels;
};

}  // namespace macdll
