// Throughput of the filter chain: statistics and smart normalization feeding the null converter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "encoders/null_converter.h"
#include "engine/filter_slots.h"
#include "filters/normalize_filter.h"
#include "filters/statistics_filter.h"

namespace {

// Music-like: a few partials with a slow envelope, peaking now and then near full scale.
std::vector<int16_t> MusicLike(int frames) {
    // The buffer holds interleaved stereo, two samples per frame: left at even indices, right at
    // odd ones.
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        // The envelope swings between 0.15 and 0.95 at 0.7 Hz, and the three partial weights sum
        // to 1.0. So |v| never exceeds 0.95, and v * 32000 stays within int16_t at 30400 at most.
        const double envelope = 0.55 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
        const double v = envelope * (0.5 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 331 * t) +
                                     0.2 * std::sin(2 * M_PI * 1490 * t));
        samples[2 * static_cast<size_t>(i)] = static_cast<int16_t>(v * 32000);
        samples[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(v * 30000);
    }
    return samples;
}

// Slot 0 collects statistics and slot 1 normalizes in smart mode. The chain gets its input format
// before the slots are added and is opened on the null converter before any timed Process call.
void BM_FilterSlotsProcess(benchmark::State& state) {
    TFilterSlots slots(256);
    slots.setInputFormat({44100, 16, 2});
    std::string result;
    slots.Command("add 0 stats", result);
    slots.Command("add 1 norm", result);
    slots.Command("command 1 set mode smart", result);
    TNullConverter converter;
    slots.Open(&converter, "");
    // Ten seconds of 44.1 kHz stereo is 882,000 samples.
    const std::vector<int16_t> audio = MusicLike(44100 * 10);
    // 48000 bytes per call is 24000 int16_t samples, or 12000 stereo frames.
    const int blockBytes = 48000;
    const size_t blockSamples = blockBytes / 2;
    size_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(slots.Process(audio.data() + offset, blockBytes));
        offset += blockSamples;
        // The offset wraps before a block would run past the end. 882000 / 24000 = 36.75, so
        // offsets 0 to 840000 are used (36 blocks), and then the offset returns to 0.
        if (offset + blockSamples > audio.size())
            offset = 0;
    }
    // The byte count is what was handed to Process, not what Process returned.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * blockBytes);
    slots.Close();
}
BENCHMARK(BM_FilterSlotsProcess);

}  // namespace

namespace {

// 4096 stereo frames are 8192 samples, or 16384 bytes, which are the counts given to PeakOf and
// SetBytesProcessed.
void BM_Peak(benchmark::State& state) {
    const std::vector<int16_t> audio = MusicLike(4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(PeakOf(audio.data(), 8192));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_Peak);

void BM_NormalizeSmart(benchmark::State& state) {
    const std::vector<int16_t> audio = MusicLike(4096);
    std::vector<int16_t> out(audio.size());
    const TSampleFormat format{44100, 16, 2};
    for (auto _ : state) {
        // The state is rebuilt each iteration, so every pass starts from a fixed factor of 1.0.
        // Its second field takes the benchmark argument, 0 or 1000000.
        TNormalizeState s{NormalizeFixedFactor(1.0), static_cast<int32_t>(state.range(0))};
        // Both limits are derived from the 44.1 kHz 16-bit stereo format, with 10.0 and 5000.0.
        NormalizeSmart(audio.data(), out.data(), 8192, NormalizeDeadSamples(format, 10.0),
                       NormalizeRiseStep(format, 5000.0), s);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
}
// The benchmark runs twice, with range(0) equal to 0 and then 1000000.
BENCHMARK(BM_NormalizeSmart)->Arg(0)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
