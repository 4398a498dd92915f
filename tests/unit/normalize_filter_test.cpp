/*
 * Exercises the normalising gain filter through its text commands and its Process/Read audio path,
 * and checks its fixed-point gain loops against a plain sample-by-sample model. Send drives the
 * command interface, Opened sets format, mode and factor before Open, and Push feeds one block and
 * reads the same number of bytes back. The gain is a 64-bit fixed-point factor F applied as (x *
 * F) >> 40. Reference restates smart mode's two phases: a dead phase counted down once per sample,
 * and a rise phase that adds a step to F after every sample. Parameterised cases send values no
 * control would send and require finite factors and in-range output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "filters/normalize_filter.h"
#include "settings/ini_file_perm.h"
#include "settings/registry_hive.h"
#include "test_support.h"

namespace {

// Runs one command and returns its answer; a status other than expectedStatus fails the test and
// names the command, but the answer is still returned.
std::string Send(TFilter& filter, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(filter.Command(text, result), expectedStatus) << text;
    return result;
}

// Runs whole blocks through an open filter and returns the output.
std::vector<int16_t> Push(TNormalizeFilter& f, const std::vector<int16_t>& in) {
    std::vector<int16_t> out(in.size());
    // Sizes are given in bytes, two per 16-bit sample, so Read asks for exactly as many bytes as
    // were processed.
    f.Process(in.data(), static_cast<int>(in.size() * 2));
    f.Read(out.data(), static_cast<int>(out.size() * 2));
    return out;
}

// Each Send expects status 0, so a refused mode or factor fails the calling test; the filter is
// opened only after both settings are in place.
TNormalizeFilter& Opened(TNormalizeFilter& f, TSampleFormat format, const char* mode, const char* factor) {
    f.setInputFormat(format);
    Send(f, std::string("set mode ") + mode);
    Send(f, std::string("set factor ") + factor);
    EXPECT_TRUE(f.Open(48000));
    return f;
}

// The gain control sample by sample, in plain words, to judge the optimised loops by.
struct Reference {
    int64_t F;
    int32_t counter;
    // Turns a factor into fixed point with 40 fraction bits, truncating toward zero, so 1.0
    // becomes 1099511627776 and matches the shift in Y.
    static int64_t Fix(double factor) { return static_cast<int64_t>(factor * 1099511627776.0); }
    // The 64-bit product is shifted right, which floors. With the factor 32111/32767 truncated,
    // 32767 comes out as 32110, while -32768 at 32111/32768 floors to -32111.
    static int32_t Y(int32_t x, int64_t F) {
        return static_cast<int32_t>((static_cast<int64_t>(x) * F) >> 40);
    }
    // Gives the factor that brings x just under the clip level, capped at 64; with x = 480 the
    // quotient 66.9 gives 64. It is called only after |y| exceeded 32111, so x is never 0 here.
    static int64_t Reduce(int32_t x) { return Fix(std::min(32111.0 / std::abs(x), 64.0)); }

    // The outer loop alternates the two phases until the input is used up. F and counter carry
    // over between calls as the filter's state does; dead is counted in samples and step is added
    // in fixed point.
    void Smart(const std::vector<int16_t>& in, std::vector<int16_t>& out, int32_t dead, int64_t step) {
        size_t i = 0;
        while (i < in.size()) {
            // Dead phase: F holds while counter counts down once per sample, including the sample
            // that restarted it. With dead = 10, a restart at sample 5 keeps samples 5 to 14 dead.
            while (i < in.size() && counter != 0) {
                int32_t y = Y(in[i], F);
                // A loud sample restarts the countdown without changing F; only above 32111 is the
                // factor also cut and the sample recomputed with the new factor.
                if (std::abs(y) > 26213) {
                    counter = dead;
                    if (std::abs(y) > 32111) {
                        F = Reduce(in[i]);
                        y = Y(in[i], F);
                    }
                }
                out[i++] = static_cast<int16_t>(y);
                --counter;
            }
            // Rise phase: each sample is scaled with the current F before step is added, so a rise
            // shows from the next sample. A sample above 32111 cuts F and sends the loop back to
            // the dead phase; 26213 plays no part here.
            while (i < in.size() && counter == 0) {
                int32_t y = Y(in[i], F);
                if (std::abs(y) > 32111) {
                    F = Reduce(in[i]);
                    y = Y(in[i], F);
                    counter = dead;
                }
                out[i++] = static_cast<int16_t>(y);
                F += step;
            }
        }
    }
};

// Defaults of a new filter, read back as text: doubles print with six decimals and bias prints as
// an integer.
TEST(NormalizeFilter, NewFilterAnswers) {
    TNormalizeFilter f;
    EXPECT_EQ(Send(f, "get factor"), "1.000000");
    EXPECT_EQ(Send(f, "get deadinterval"), "10.000000");
    EXPECT_EQ(Send(f, "get slope"), "5000.000000");
    EXPECT_EQ(Send(f, "get mode"), "smart");
    EXPECT_EQ(Send(f, "get bias"), "0");
    EXPECT_EQ(Send(f, "get id"), "NORM");
}

TEST(NormalizeFilter, SettersValidateTheirValues) {
    TNormalizeFilter f;
    // Mode names are accepted in any case and read back in lower case. Each refused value answers
    // status 1 and leaves the earlier value, so the factor still reads 1.000000.
    Send(f, "set mode SMART");
    Send(f, "set mode loud", 1);
    Send(f, "set factor abc", 1);
    Send(f, "set factor 2.0db", 1);
    Send(f, "set factor", 1);
    Send(f, "set bias 1.5", 1);
    EXPECT_EQ(Send(f, "get factor"), "1.000000");
    Send(f, "set mode Static");
    // Exponent notation and fractional dead intervals are accepted, while bias takes only
    // integers, as the refusal of 1.5 shows.
    Send(f, "set factor 2e0");
    Send(f, "set bias -4");
    Send(f, "set deadinterval 2.5");
    Send(f, "set slope 100");
    EXPECT_EQ(Send(f, "get mode"), "static");
    EXPECT_EQ(Send(f, "get factor"), "2.000000");
    EXPECT_EQ(Send(f, "get bias"), "-4");
    EXPECT_EQ(Send(f, "get deadinterval"), "2.500000");
    EXPECT_EQ(Send(f, "get slope"), "100.000000");
}

TEST(NormalizeFilter, StaticClipsToSixteenBits) {
    TNormalizeFilter f;
    // Static mode multiplies and saturates: 20000 x 2 becomes 32767, -20000 x 2 becomes -32768,
    // and the factor itself stays at 2.
    Opened(f, {44100, 16, 2}, "static", "2.0");
    EXPECT_EQ(Push(f, {1000, 20000, -20000}), (std::vector<int16_t>{2000, 32767, -32768}));
    EXPECT_EQ(Send(f, "get factor"), "2.000000");
}

TEST(NormalizeFilter, DecreaseLowersAtOnceAndNeverRises) {
    TNormalizeFilter f;
    Opened(f, {44100, 16, 2}, "decrease", "1.0");
    // 32000 stays under 32111, so nothing changes. 32767 exceeds it, the factor drops to
    // 32111/32767, and the output is 32110, as Reference::Y computes it.
    EXPECT_EQ(Push(f, {32000}), (std::vector<int16_t>{32000}));
    EXPECT_EQ(Send(f, "get factor"), "1.000000");
    EXPECT_EQ(Push(f, {32767}), (std::vector<int16_t>{32110}));
    EXPECT_NEAR(f.GetFactor(), 32111.0 / 32767.0, 1e-12);
    // After the factor is reset, -32768 cuts it to 32111/32768. The thousand silent samples that
    // follow leave it there, because this mode never rises.
    Send(f, "set factor 1.0");
    EXPECT_EQ(Push(f, {-32768}), (std::vector<int16_t>{-32111}));
    EXPECT_EQ(Push(f, std::vector<int16_t>(1000, 0)), std::vector<int16_t>(1000, 0));
    EXPECT_NEAR(f.GetFactor(), 32111.0 / 32768.0, 1e-12);
}

TEST(NormalizeFilter, OffPassesBytesUnchanged) {
    TNormalizeFilter f;
    // In off mode the factor 3 is ignored and samples come back exactly as they went in.
    Opened(f, {44100, 16, 2}, "off", "3.0");
    EXPECT_EQ(Push(f, {1, -2, 30000}), (std::vector<int16_t>{1, -2, 30000}));
}

TEST(NormalizeFilter, SmartHoldsForTheDeadIntervalThenRisesAtTheSlope) {
    TNormalizeFilter f;
    Opened(f, {48000, 16, 2}, "smart", "1.0");
    // At 48 kHz stereo each channel's sample counts, so 40 blocks of 24000 make 960000 samples,
    // which is 48000 x 2 x the default 10 seconds.
    const std::vector<int16_t> block(24000, 0);  // 250 ms of stereo silence
    for (int i = 0; i < 40; ++i)
        Push(f, block);  // 960000 samples: the dead interval
    EXPECT_EQ(Send(f, "get factor"), "1.000000");
    // With the default slope of 5000, one second of rise adds 0.2, so ten seconds take the factor
    // from 1.0 to 3.0.
    for (int i = 0; i < 4; ++i)
        Push(f, block);  // one second of rise
    EXPECT_NEAR(f.GetFactor(), 1.2, 1e-6);
    for (int i = 0; i < 36; ++i)
        Push(f, block);
    EXPECT_NEAR(f.GetFactor(), 3.0, 1e-5);
}

TEST(NormalizeFilter, SmartDeadPhaseHoldsOnLoudSamples) {
    TNormalizeFilter f;
    // At 1000 Hz mono one sample is a millisecond, which makes the dead interval and the slope
    // countable sample by sample.
    Opened(f, {1000, 16, 1}, "smart", "1.0");
    Send(f, "set deadinterval 0.01");  // 10 samples
    Send(f, "set slope 1000");         // +0.001 per sample
    ASSERT_TRUE(f.Open(48000));
    std::vector<int16_t> in(30, 0);
    in[5] = 30000;  // middle range in the dead phase: restarts it, keeps the factor
    Push(f, in);
    // 5 samples before, the loud one restarts: 10 more dead samples, then 15 of rise.
    EXPECT_NEAR(f.GetFactor(), 1.0 + 15 * 0.001, 1e-9);
    // The result 1.020 shows that setting the factor restarts the 10-sample dead phase, and the 20
    // samples after it rise. At sample 20, 30000 x 1.010 stays under 32111, so it changes nothing.
    Send(f, "set factor 1.0");
    std::vector<int16_t> rise(30, 0);
    rise[20] = 30000;  // middle range in the rise phase: neither stops nor restarts
    Push(f, rise);
    EXPECT_NEAR(f.GetFactor(), 1.0 + 20 * 0.001, 1e-9);
}

TEST(NormalizeFilter, ReductionAfterALongRiseIsCappedAt64) {
    TNormalizeFilter f;
    Opened(f, {1000, 16, 1}, "smart", "70.0");
    Send(f, "set deadinterval 0");
    ASSERT_TRUE(f.Open(48000));
    // 480 x 70 needs a reduction; 32111 / 480 would be 66.9, so 64 applies.
    EXPECT_EQ(Push(f, {480}), (std::vector<int16_t>{30720}));
    EXPECT_NEAR(f.GetFactor(), 64.0, 1e-3);
}

TEST(NormalizeFilter, ParameterChangeWinsOverTheBlockInProgress) {
    TNormalizeFilter f;
    Opened(f, {48000, 16, 2}, "smart", "1.0");
    Send(f, "set deadinterval 0");
    ASSERT_TRUE(f.Open(48000));
    // With no dead interval the rise starts at once, so a quarter second of silence lifts the
    // factor above 1.
    Push(f, std::vector<int16_t>(24000, 0));
    EXPECT_GT(f.GetFactor(), 1.0);
    // Settings changed on the open filter apply to the next block. The factor reads back exactly
    // 1.5 because the new 10-second dead interval covers the whole block.
    Send(f, "set factor 1.5");
    Send(f, "set deadinterval 10");
    Push(f, std::vector<int16_t>(24000, 0));  // dead phase restarted: no rise
    EXPECT_EQ(Send(f, "get factor"), "1.500000");
}

TEST(NormalizeFilter, SettingsKeysAndDefaults) {
    TempDir dir;
    const std::string file = dir.File("n.qfs");
    {
        TIniFilePerm perm(file, "NORM");
        TNormalizeFilter f;
        Send(f, "set mode decrease");
        Send(f, "set factor 2.5");
        f.SaveSettings(perm);
        perm.Close();
    }
    // SaveSettings writes every key in this order, Enabled=1 alongside the filter's own values,
    // with doubles printed to six decimals.
    EXPECT_EQ(ReadText(file),
              "[NORM]\nEnabled=1\nFactor=2.500000\nBias=0\nMode=decrease\nDeadInterval=10.000000\n"
              "Slope=5000.000000\n");
    // Loading a section that holds only an unknown mode still succeeds. Missing keys take their
    // stored defaults, factor 0 among them, and the bad mode falls back to smart, overriding the
    // static mode set before the load.
    WriteText(file, "[NORM]\nMode=loud\n");
    TIniFilePerm perm(file, "NORM");
    TNormalizeFilter f;
    Send(f, "set mode static");
    EXPECT_TRUE(f.LoadSettings(perm));
    EXPECT_EQ(Send(f, "get factor"), "0.000000");  // the stored default, not 1.0
    EXPECT_EQ(Send(f, "get mode"), "smart");
    Send(f, "set mode static");
    f.setInputFormat({44100, 16, 2});
    // A factor of 0 in static mode turns every sample into 0.
    Send(f, "set factor 0");
    ASSERT_TRUE(f.Open(100));
    EXPECT_EQ(Push(f, {1000, -1000}), (std::vector<int16_t>{0, 0}));
}

TEST(NormalizeFilter, RefusesFormatsOtherThanSixteenBits) {
    TNormalizeFilter f;
    // Only 16-bit input is accepted: Open fails on 8 bits, and Process then throws EEngineError.
    f.setInputFormat({44100, 8, 2});
    EXPECT_FALSE(f.Open(100));
    const int16_t x[1] = {1};
    EXPECT_THROW(f.Process(x, 2), EEngineError);
}

// Values no control sends must still have a defined result.
struct OddCase {
    const char* name;
    TSampleFormat format;
    const char* commands;
};

class NormalizeOddValues : public ::testing::TestWithParam<OddCase> {};

TEST_P(NormalizeOddValues, ProcessSafely) {
    TNormalizeFilter f;
    f.setInputFormat(GetParam().format);
    std::string cmds = GetParam().commands;
    size_t pos = 0;
    // Splits on ';' and sends each piece; the last piece runs to the end of the string.
    while (pos < cmds.size()) {
        size_t end = cmds.find(';', pos);
        if (end == std::string::npos)
            end = cmds.size();
        Send(f, cmds.substr(pos, end - pos));
        pos = end + 1;
    }
    ASSERT_TRUE(f.Open(48000));
    std::vector<int16_t> in(24000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    // Each round pushes loud data and then silence, so smart-mode cases both cut the factor and
    // let it rise again. Every output must stay within 16-bit magnitude, and the factor must end
    // finite.
    for (int k = 0; k < 3; ++k) {
        const auto out = Push(f, in);
        for (int16_t v : out)
            ASSERT_LE(std::abs(static_cast<int>(v)), 32768);
        Push(f, std::vector<int16_t>(24000, 0));
    }
    EXPECT_TRUE(std::isfinite(f.GetFactor()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeOddValues,
    ::testing::Values(OddCase{"ZeroSlope", {44100, 16, 2}, "set slope 0;set deadinterval 0"},
                      OddCase{"NegativeSlope", {44100, 16, 2}, "set slope -5;set deadinterval 0"},
                      OddCase{"TinySlope", {44100, 16, 2}, "set slope 1e-300;set deadinterval 0"},
                      OddCase{"NegativeDead", {44100, 16, 2}, "set deadinterval -3"},
                      OddCase{"HugeDead", {44100, 16, 2}, "set deadinterval 1e300"},
                      OddCase{"NegativeFactor", {44100, 16, 2}, "set factor -2"},
                      OddCase{"HugeStaticFactor", {44100, 16, 2}, "set mode static;set factor 1e300"},
                      OddCase{"HugeSmartFactor", {44100, 16, 2}, "set factor 1e30"},
                      OddCase{"ZeroRate", {0, 16, 2}, "set deadinterval 1"},
                      OddCase{"ZeroChannels", {44100, 16, 0}, "set deadinterval 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeFilter, OptimisedLoopsMatchTheSampleBySampleReference) {
    // A fixed seed makes every trial repeatable, and the trial number in each failure message
    // identifies the failing one.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 3000);
        std::vector<int16_t> in(static_cast<size_t>(n));
        // level is a power of two from 1 to 32768, so some trials are quiet enough to rise
        // untouched while others clip at once.
        const int level = 1 << (rng() % 16);
        for (auto& s : in)
            s = static_cast<int16_t>(static_cast<int>(rng() % (2 * level + 1)) - level);
        // In one trial of four, -32768 is planted, the one sample whose magnitude has no positive
        // 16-bit counterpart.
        if (rng() % 4 == 0)
            in[rng() % in.size()] = -32768;
        // Factors and steps that keep the reference's unclamped F within the fixed-point range.
        const double factor = std::ldexp(static_cast<double>(rng() % 100 + 1), -static_cast<int>(rng() % 12));
        const int32_t dead = static_cast<int32_t>(rng() % 200);
        const int64_t step = static_cast<int64_t>(rng() % (1ull << 34));
        // The starting counter is random, so trials begin in either phase; the filter state gets
        // the same F and counter, so both sides start identical.
        Reference ref{NormalizeFixedFactor(factor), static_cast<int32_t>(rng() % 300)};
        TNormalizeState state{ref.F, ref.counter};
        std::vector<int16_t> expected(in.size());
        std::vector<int16_t> actual(in.size());
        ref.Smart(in, expected, dead, step);
        // Output, final F and final counter must all agree, so the optimised loop has to carry its
        // state across calls exactly as the reference does.
        NormalizeSmart(in.data(), actual.data(), n, dead, step, state);
        ASSERT_EQ(actual, expected) << "trial " << trial;
        ASSERT_EQ(state.F, ref.F) << "trial " << trial;
        ASSERT_EQ(state.counter, ref.counter) << "trial " << trial;

        // Decrease mode is the reduction alone, with no counter and no step, so F only falls; the
        // same Y and Reduce give the expected output.
        TNormalizeState dec{NormalizeFixedFactor(factor), 0};
        int64_t F = dec.F;
        for (size_t i = 0; i < in.size(); ++i) {
            int32_t y = Reference::Y(in[i], F);
            if (std::abs(y) > 32111) {
                F = Reference::Reduce(in[i]);
                y = Reference::Y(in[i], F);
            }
            expected[i] = static_cast<int16_t>(y);
        }
        NormalizeDecrease(in.data(), actual.data(), n, dec);
        ASSERT_EQ(actual, expected) << "decrease trial " << trial;
        ASSERT_EQ(dec.F, F);
    }
}

}  // namespace
