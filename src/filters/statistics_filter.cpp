#include "filters/statistics_filter.h"

#include "core/command_tokenizer.h"
#include "filters/vector_kernels.h"

QW_VECTOR_KERNEL uint32_t PeakOf(const int16_t* samples, int count) {
    // The extremes in 16 bits first: eight samples per instruction even without AVX.
    int16_t high = 0;
    int16_t low = 0;
    for (int i = 0; i < count; ++i) {
        high = samples[i] > high ? samples[i] : high;
        low = samples[i] < low ? samples[i] : low;
    }
    const int32_t negated = -static_cast<int32_t>(low);
    return static_cast<uint32_t>(negated > high ? negated : high);
}

int TStatisticsFilter::CommandGet(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    if (NextLowerWord(tokens) == "peak") {
        result = std::to_string(Peak());
        return csOk;
    }
    return TPassthroughFilter::CommandGet(text, result);
}

bool TStatisticsFilter::Open(int maxBlockBytes) {
    peak.store(0, std::memory_order_relaxed);
    if (getInputFormat().BitsPerSample != 16)
        return false;
    return TPassthroughFilter::Open(maxBlockBytes);
}

void TStatisticsFilter::Process(const int16_t* samples, int byteCount) {
    // The audio is always 16-bit, so the sample count never depends on a format set later.
    peak.store(PeakOf(samples, byteCount / 2), std::memory_order_relaxed);
    TPassthroughFilter::Process(samples, byteCount);
}
