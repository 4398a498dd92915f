// The NN filter with 256-bit lanes; this file is built for AVX2 and only called where it runs.
#include <immintrin.h>

#include "nn_filter_kernel.h"

namespace macdll {

namespace {

struct TAvx2Lanes {
    static int32_t Dot(const int16_t* coef, const int16_t* hist, int order) {
        __m256i sum0 = _mm256_setzero_si256();
        __m256i sum1 = _mm256_setzero_si256();
        int j = 0;
        // Each round takes 32 taps into two accumulators. Since order is a multiple of 16, at most
        // one 16-tap block is left for the tail. For example, order 48 runs one round, then the
        // tail at j = 32.
        for (; j + 32 <= order; j += 32) {
            const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + j));
            const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + j + 16));
            const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hist + j));
            const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hist + j + 16));
            // madd multiplies int16 pairs and adds adjacent products into 32-bit lanes, and
            // add_epi32 wraps, which matches the scalar unsigned sum.
            sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(c0, h0));
            sum1 = _mm256_add_epi32(sum1, _mm256_madd_epi16(c1, h1));
        }
        if (j < order) {
            const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + j));
            const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hist + j));
            sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(c0, h0));
        }
        const __m256i sum = _mm256_add_epi32(sum0, sum1);
        // The reduction folds the upper 128 bits onto the lower, then swaps 64-bit halves (0x4E),
        // then adjacent 32-bit lanes (0xB1). That leaves the total in every lane, and lane 0 is
        // returned.
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        return _mm_cvtsi128_si32(s);
    }
    static void Adapt(int16_t* coef, const int16_t* adapt, int order, int16_t sign) {
        // sign_epi16 negates a where s is negative, zeroes it where s is zero and keeps it
        // otherwise, which is exactly sign times adapt for -1, 0 or 1, with no branch.
        const __m256i s = _mm256_set1_epi16(sign);
        // Each step handles 16 taps with no tail, relying on order being a multiple of 16.
        for (int j = 0; j < order; j += 16) {
            auto* c = reinterpret_cast<__m256i*>(coef + j);
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adapt + j));
            _mm256_storeu_si256(c, _mm256_add_epi16(_mm256_loadu_si256(c), _mm256_sign_epi16(a, s)));
        }
    }
};

}  // namespace

void RunNNAvx2(TNNState& state, int32_t* data, int count) {
    RunNNKernel<TAvx2Lanes>(state, data, count);
}

void RunNNPairAvx2(TNNState& f0, int32_t* data0, TNNState& f1, int32_t* data1, int count) {
    RunNNPairKernel<TAvx2Lanes>(f0, data0, f1, data1, count);
}

}  // namespace macdll
