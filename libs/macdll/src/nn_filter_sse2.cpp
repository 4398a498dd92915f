// The NN filter with 128-bit lanes (every x86-64 processor has them).
#include <emmintrin.h>

#include "nn_filter_kernel.h"

namespace macdll {

namespace {

struct TSse2Lanes {
    static int32_t Dot(const int16_t* coef, const int16_t* hist, int order) {
        __m128i sum0 = _mm_setzero_si128();
        __m128i sum1 = _mm_setzero_si128();
        // Each round takes 16 taps into two 8-lane accumulators. This needs order to be a multiple
        // of 16, since there is no tail loop.
        for (int j = 0; j < order; j += 16) {
            const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + j));
            const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + j + 8));
            const __m128i h0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + j));
            const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist + j + 8));
            // madd adds adjacent int16 products into 32-bit lanes, and the 32-bit adds wrap like
            // the scalar unsigned sum.
            sum0 = _mm_add_epi32(sum0, _mm_madd_epi16(c0, h0));
            sum1 = _mm_add_epi32(sum1, _mm_madd_epi16(c1, h1));
        }
        __m128i sum = _mm_add_epi32(sum0, sum1);
        // Swapping 64-bit halves and then adjacent lanes puts the total of all four lanes in every
        // lane; lane 0 is returned.
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        return _mm_cvtsi128_si32(sum);
    }
    static void Adapt(int16_t* coef, const int16_t* adapt, int order, int16_t sign) {
        // (a ^ negate) - negate is -a where the sign is negative; keep clears it for a zero sign.
        const __m128i negate = _mm_set1_epi16(static_cast<int16_t>(sign < 0 ? -1 : 0));
        const __m128i keep = _mm_set1_epi16(static_cast<int16_t>(sign != 0 ? -1 : 0));
        for (int j = 0; j < order; j += 8) {
            auto* c = reinterpret_cast<__m128i*>(coef + j);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(adapt + j));
            // For a = 5 and sign -1, negate is all ones: 5 ^ -1 = -6, and -6 - (-1) = -5. For sign
            // 0, keep is zero and nothing is added.
            const __m128i signedA = _mm_and_si128(_mm_sub_epi16(_mm_xor_si128(a, negate), negate), keep);
            _mm_storeu_si128(c, _mm_add_epi16(_mm_loadu_si128(c), signedA));
        }
    }
};

}  // namespace

void RunNNSse2(TNNState& state, int32_t* data, int count) {
    RunNNKernel<TSse2Lanes>(state, data, count);
}

void RunNNPairSse2(TNNState& f0, int32_t* data0, TNNState& f1, int32_t* data1, int count) {
    RunNNPairKernel<TSse2Lanes>(f0, data0, f1, data1, count);
}

}  // namespace macdll
