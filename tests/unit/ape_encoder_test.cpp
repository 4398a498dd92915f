// The APE encoder against ffmpeg's decoder: every level, 8 and 16 bits, mono and stereo, frames of
// every kind the format knows, fed in random pieces.
#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ape_signals.h"
#include "compressor.h"
#include "nn_filter.h"
#include "test_support.h"

namespace {

using macdll::TApeCompressor;

// Encodes pcm in random pieces (not whole blocks) and returns the first failing result, or 0.
int EncodeInPieces(const std::string& path, const std::vector<uint8_t>& pcm, int level, int bits,
                   int channels, uint32_t seed) {
    TApeCompressor c;
    const MacWaveFormat w = PcmWave(44100, bits, channels);
    // The library never replaces a file.
    std::filesystem::remove(path);
    // A length of -1 leaves the seek table for the library to size, and a null WAVE header with
    // length -1 leaves the WAVE header for the decoder to create, as the file tests show through
    // the header fields.
    int r = c.Start(path.c_str(), &w, -1, level, nullptr, -1);
    if (r != MAC_OK)
        return r;
    std::mt19937 random(seed);
    size_t done = 0;
    while (done < pcm.size()) {
        // Pieces run from 0 to 39999 bytes and ignore block boundaries, so zero-length calls
        // happen and a sample can be split across two calls. For 16-bit stereo, a piece of 39999
        // bytes leaves 3 bytes of a 4-byte block for the next call.
        const size_t n = std::min<size_t>(pcm.size() - done, random() % 40000);
        if ((r = c.AddData(pcm.data() + done, static_cast<int>(n))) != MAC_OK)
            return r;
        done += n;
    }
    // No trailer is appended.
    return c.Finish(nullptr, 0);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

struct RoundTripCase {
    int level;
    int bits;
    int channels;
};

class ApeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ApeRoundTrip, FfmpegDecodesEveryKindOfFrameExactly) {
    const RoundTripCase p = GetParam();
    // Blocks per frame at each level: 73728 below 4000, 294912 at 4000 and 1179648 at 5000. At
    // 5000 the input is only 50000 + 30001 blocks, so the whole recording fits in one short frame.
    const int frame = p.level >= 5000 ? 73728 * 16 : (p.level >= 4000 ? 73728 * 4 : 73728);
    std::vector<uint8_t> pcm;
    if (p.level >= 4000) {
        // Longer frames: one whole frame of music, then less than a frame of burst.
        Append(pcm, MakeApeSignal(ApeSignal::kMusic, p.level >= 5000 ? 50000 : frame, p.channels, p.bits));
        // The odd count of 30001 blocks leaves a final frame that is not a round size.
        Append(pcm, MakeApeSignal(ApeSignal::kBurst, 30001, p.channels, p.bits));
    } else {
        // One frame of each kind (the silence and left = right frames carry flags), then a short one.
        uint32_t seed = 1;
        for (ApeSignal kind : {ApeSignal::kMusic, ApeSignal::kSilence, ApeSignal::kLeftEqualsRight,
                               ApeSignal::kOneSilent, ApeSignal::kSquare, ApeSignal::kNoise}) {
            // Each kind gets its own seed, so the noise differs between frames.
            Append(pcm, MakeApeSignal(kind, frame, p.channels, p.bits, seed++));
        }
        // The 4001-block tail ends the file on a short final frame.
        Append(pcm, MakeApeSignal(ApeSignal::kBurst, 4001, p.channels, p.bits));
    }
    TempDir dir;
    const std::string path = dir.File("x.ape");
    // Seeding from level + bits gives each case its own piece pattern while keeping every run
    // repeatable.
    ASSERT_EQ(EncodeInPieces(path, pcm, p.level, p.bits, p.channels, static_cast<uint32_t>(p.level + p.bits)),
              MAC_OK);
    std::string errors;
    const std::string decoded = DecodeApe(path, p.bits, errors);
    EXPECT_EQ(errors, "");
    // On failure only the sizes are printed, not megabytes of samples.
    EXPECT_TRUE(decoded == AsText(pcm)) << decoded.size() << " bytes decoded of " << pcm.size();
}

INSTANTIATE_TEST_SUITE_P(LevelsAndFormats, ApeRoundTrip,
                         ::testing::Values(RoundTripCase{1000, 16, 2}, RoundTripCase{1000, 8, 1},
                                           RoundTripCase{2000, 16, 2}, RoundTripCase{2000, 16, 1},
                                           RoundTripCase{2000, 8, 2}, RoundTripCase{3000, 16, 2},
                                           RoundTripCase{3000, 8, 1}, RoundTripCase{3000, 16, 1},
                                           RoundTripCase{4000, 16, 2}, RoundTripCase{4000, 8, 2},
                                           RoundTripCase{4000, 16, 1}, RoundTripCase{5000, 16, 2}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             // The names must be unique and made only of letters, digits and
                             // underscores, for example Level1000_16bit_stereo.
                             return "Level" + std::to_string(info.param.level) + "_" +
                                    std::to_string(info.param.bits) + "bit_" +
                                    (info.param.channels == 2 ? "stereo" : "mono");
                         });

TEST(ApeEncoder, LengthsAroundOneFrame) {
    const struct {
        int blocks;
        int channels;
    } cases[] = {{1, 2}, {2, 1}, {73727, 2}, {73728, 2}, {73728, 1}, {73729, 2}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.channels) + " channels");
        const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, c.blocks, c.channels, 16);
        const std::string path = dir.File("len.ape");
        // Each length gets its own piece pattern through the seed.
        ASSERT_EQ(EncodeInPieces(path, pcm, 2000, 16, c.channels, static_cast<uint32_t>(c.blocks)), MAC_OK);
        std::string errors;
        EXPECT_TRUE(DecodeApe(path, 16, errors) == AsText(pcm));
        EXPECT_EQ(errors, "");
    }
}

TEST(ApeEncoder, RandomSamplesInRandomPieces) {
    std::mt19937 random(7);
    TempDir dir;
    for (int round = 0; round < 6; ++round) {
        // Channels are 1 or 2, bits 8 or 16, and the level one of 1000 to 4000; level 5000 is not
        // drawn here.
        const int channels = 1 + static_cast<int>(random() % 2);
        const int bits = random() % 2 != 0 ? 16 : 8;
        const int level = 1000 * (1 + static_cast<int>(random() % 4));
        // The byte count is a whole number of blocks, and it may be zero, which gives a recording
        // with no audio.
        std::vector<uint8_t> pcm(static_cast<size_t>(random() % 200000) * channels * (bits / 8));
        for (auto& b : pcm)
            b = static_cast<uint8_t>(random());
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = dir.File("random.ape");
        // The next draw becomes the piece seed, so later rounds depend on this call order.
        ASSERT_EQ(EncodeInPieces(path, pcm, level, bits, channels, random()), MAC_OK);
        std::string errors;
        EXPECT_TRUE(DecodeApe(path, bits, errors) == AsText(pcm));
        EXPECT_EQ(errors, "");
    }
}

// 24-bit input, within one frame: Debian's ffmpeg 5.1 misreads 24-bit files from a later frame on,
// whoever wrote them.
TEST(ApeEncoder, TwentyFourBitsWithinAFrame) {
    std::vector<uint8_t> pcm;
    uint32_t state = 5;
    for (int i = 0; i < 60000; ++i) {
        for (int c = 0; c < 2; ++c) {
            // A linear congruential step feeds the low-level noise.
            state = state * 1664525u + 1013904223u;
            // The sine peaks at 3000000 and the noise term (state >> 19) - 4096 spans -4096 to
            // 4095, so every value fits in 24 signed bits. 60000 blocks stay inside one frame at
            // every level.
            const auto v = static_cast<int32_t>(3000000 * std::sin(i * 0.01 * (c + 1))) +
                           static_cast<int32_t>(state >> 19) - 4096;
            for (int k = 0; k < 3; ++k)
                pcm.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
        }
    }
    TempDir dir;
    for (int level : {1000, 3000, 5000}) {
        const std::string path = dir.File("24.ape");
        // The same seed at every level feeds the same pieces, so only the level changes.
        ASSERT_EQ(EncodeInPieces(path, pcm, level, 24, 2, 9), MAC_OK);
        std::string errors;
        EXPECT_TRUE(DecodeApe(path, 24, errors) == AsText(pcm)) << level;
        EXPECT_EQ(errors, "");
    }
}

// The vector kernels must give the portable kernel's results bit for bit; ffmpeg only ever checks
// the one this processor picks.
TEST(ApeEncoder, NNFilterKernelsAgree) {
    // The scalar kernels come first, so the results they produce become the reference for the
    // others.
    std::vector<macdll::TNNKernels> kernels = {{macdll::RunNNScalar, macdll::RunNNPairScalar}};
#if defined(__x86_64__) || defined(__i386__)
    kernels.push_back({macdll::RunNNSse2, macdll::RunNNPairSse2});
    // AVX2 is checked at run time and joins only where the processor reports it.
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back({macdll::RunNNAvx2, macdll::RunNNPairAvx2});
#endif
    const struct {
        int order;
        int shift;
    } shapes[] = {{16, 11}, {32, 10}, {64, 11}, {256, 13}, {1280, 15}};
    std::mt19937 random(3);
    std::vector<int32_t> input(20000);
    for (size_t i = 0; i < input.size(); ++i) {
        // Loud and quiet stretches, values past 16 bits and exact zeros.
        const int32_t range = i % 5000 < 2500 ? 70000 : 300;
        input[i] =
            i % 97 == 0 ? 0 : static_cast<int32_t>(random() % static_cast<uint32_t>(2 * range)) - range;
    }
    for (const auto& shape : shapes) {
        SCOPED_TRACE("order " + std::to_string(shape.order));
        std::vector<int32_t> expected;
        std::vector<int32_t> expectedReversed;
        for (const macdll::TNNKernels& k : kernels) {
            // One filter alone, and a pair whose second filter sees the input reversed.
            macdll::TNNFilter single(shape.order, shape.shift);
            macdll::TNNFilter first(shape.order, shape.shift);
            macdll::TNNFilter second(shape.order, shape.shift);
            for (macdll::TNNFilter* f : {&single, &first, &second})
                f->UseKernels(k);
            std::vector<int32_t> data = input;
            std::vector<int32_t> pair0 = input;
            std::vector<int32_t> pair1(input.rbegin(), input.rend());
            // Pieces of odd sizes, across the points where the windows move.
            for (size_t done = 0; done < data.size();) {
                // The size is 1 + done % 3001, capped by what remains. From 0 it doubles (1, 2, 4,
                // … 2048); at done = 4095 it becomes 1095, then 2190, and so on.
                const int n =
                    std::min<int>(static_cast<int>(data.size() - done), 1 + static_cast<int>(done % 3001));
                single.Run(data.data() + done, n);
                // The pair runs first over pair0 and second over pair1 in one call, each with its
                // own state.
                macdll::TNNFilter::RunPair(first, pair0.data() + done, second, pair1.data() + done, n);
                done += static_cast<size_t>(n);
            }
            // The reversed reference runs over the whole input in a single call, so pair1 also
            // checks that pieces and one call agree.
            if (expected.empty()) {
                expected = data;
                macdll::TNNFilter reversed(shape.order, shape.shift);
                reversed.UseKernels(k);
                expectedReversed.assign(input.rbegin(), input.rend());
                reversed.Run(expectedReversed.data(), static_cast<int>(expectedReversed.size()));
            }
            EXPECT_TRUE(data == expected);
            EXPECT_TRUE(pair0 == expected);
            EXPECT_TRUE(pair1 == expectedReversed);
        }
    }
}

}  // namespace
