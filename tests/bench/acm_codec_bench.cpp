// Each codec of the codec manager alone: 44.1 kHz input (stereo, GSM mono) in the console's
// 16384-byte pieces; the rate is of PCM input bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "encoders/acm/acm_manager.h"

namespace {

// Picks the last enumerated format of the tag with the wanted channels and bits; if no stream can
// be opened the benchmark is skipped.
void Encode(benchmark::State& state, uint16_t tag, uint16_t channels, uint16_t bits) {
    const TAcmFormat source = PcmAcmFormat(44100, 16, channels);
    TAcmFormat dest;
    for (const TAcmFormat& f : AcmEnumFormats(source, tag)) {
        if (f.Channels == channels && f.BitsPerSample == bits)
            dest = f;
    }
    auto stream = TAcmStream::Open(source, dest);
    if (!stream) {
        state.SkipWithError("format not offered");
        return;
    }
    // Music-like: three partials and a little noise.
    std::vector<int16_t> input(static_cast<size_t>(44100) * channels * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < input.size(); ++i) {
        const size_t frame = i / channels;
        const double t = static_cast<double>(frame) / 44100.0;
        noise = noise * 1664525u + 1013904223u;
        input[i] =
            static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277 * t) +
                                 3000 * std::sin(2 * M_PI * 330 * t) + static_cast<int>(noise >> 22) - 512);
    }
    std::vector<uint8_t> output(static_cast<size_t>(stream->DestSizeFor(16384)) + 4096);
    // Rounds the piece down to whole source blocks; for example, a 1536-byte block gives 16384 -
    // 1024 = 15360.
    const int pieceBytes = 16384 - 16384 % stream->SourceBlockBytes();
    size_t at = 0;
    for (auto _ : state) {
        // at counts bytes and input holds int16, hence the /2. It wraps to the start before a
        // piece would run past the end.
        if ((at + static_cast<size_t>(pieceBytes)) / 2 > input.size())
            at = 0;
        int consumed = 0;
        benchmark::DoNotOptimize(stream->Convert(input.data() + at / 2, pieceBytes, output.data(),
                                                 static_cast<int>(output.size()), consumed));
        at += static_cast<size_t>(consumed);
    }
    // The byte rate counts whole pieces handed over, whatever Convert reported as consumed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pieceBytes);
}

BENCHMARK_CAPTURE(Encode, Pcm16Stereo, kWaveFormatPcm, 2, 16);
BENCHMARK_CAPTURE(Encode, Pcm8Stereo, kWaveFormatPcm, 2, 8);
BENCHMARK_CAPTURE(Encode, ALawStereo, kWaveFormatALaw, 2, 8);
BENCHMARK_CAPTURE(Encode, MuLawStereo, kWaveFormatMuLaw, 2, 8);
BENCHMARK_CAPTURE(Encode, ImaAdpcmStereo, kWaveFormatImaAdpcm, 2, 4);
BENCHMARK_CAPTURE(Encode, MsAdpcmStereo, kWaveFormatMsAdpcm, 2, 4);
BENCHMARK_CAPTURE(Encode, Gsm610Mono, kWaveFormatGsm610, 1, 0);

}  // namespace

BENCHMARK_MAIN();
