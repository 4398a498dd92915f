/*
 * Exercises the filter layer: a passthrough filter's one-block buffer, the text command words
 * every class from the factory answers, the enabled flag kept in a registry store, the statistics
 * filter's peak, and the factory's own commands. Send runs a filter's Command with a result
 * already filled in, so each test sees whether the call overwrote it, and it checks the returned
 * status. The statistics tests alternate Process, peak queries and Read on interleaved 16-bit
 * stereo, so they rely on that order of calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "filters/filter_factory.h"
#include "filters/statistics_filter.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"
#include "test_support.h"

namespace {

// 16-bit stereo at 44100 Hz, so one frame is 4 bytes; every count given to Process and Read here
// is in bytes, not samples.
const TSampleFormat kStereo{44100, 16, 2};

std::string Send(TFilter& filter, const std::string& text, int expectedStatus) {
    // Filled with text no command answers, so the expectations of an empty result prove Command
    // clears it even when it fails.
    std::string result = "stale";
    EXPECT_EQ(filter.Command(text, result), expectedStatus) << text;
    return result;
}

TEST(PassthroughFilter, HoldsOneBlockUntilReadOut) {
    TPassthroughFilter f;
    f.setInputFormat(kStereo);
    ASSERT_TRUE(f.Open(8));
    const int16_t in[5] = {1, 2, 3, 4, 5};
    f.Process(in, 8);  // exactly the capacity
    EXPECT_EQ(f.Available(), 8);
    EXPECT_THROW(f.Process(in, 2), EEngineError);  // previous output unread
    EXPECT_THROW(f.Flush(), EEngineError);
    int16_t out[8] = {};
    EXPECT_EQ(f.Read(out, 3), 3);
    // The 3-byte offset shows Read counts bytes: 3 of the 8 were taken, 5 remain, and the
    // destination need not be sample-aligned.
    EXPECT_EQ(f.Read(reinterpret_cast<char*>(out) + 3, 100), 5);  // only what is left
    EXPECT_EQ(f.Read(out, 100), 0);
    // out[3] holds bytes 6 and 7 of the block, the fourth input sample, 4, so the two reads joined
    // without gap or overlap.
    EXPECT_EQ(out[3], 4);
    try {
        // 10 bytes exceed the 8-byte capacity given to Open, so Process refuses before touching
        // the buffer.
        f.Process(in, 10);
        FAIL();
    } catch (const EEngineError& e) {
        EXPECT_STREQ(e.what(), "Out of range error in Process()");
    }
    EXPECT_EQ(f.Available(), 0);  // state unchanged by the refused call
    // Flush on an empty buffer is allowed; only the unread block made it throw earlier.
    f.Flush();
    EXPECT_EQ(f.Available(), 0);
    f.Close();
    EXPECT_THROW(f.Process(in, 2), EEngineError);  // no buffer after Close
}

TEST(FilterCommands, BaseWordsForEveryClass) {
    TFilters factory;
    // Every class the factory lists runs the same script, so a new class must answer these base
    // words the same way.
    for (int i = 0; i < factory.Count(); ++i) {
        auto f = factory.Create(factory.IdAt(i));
        EXPECT_EQ(Send(*f, "get enabled", 0), "1");
        // The verb and the name are both matched without regard to case.
        EXPECT_EQ(Send(*f, "GET ID", 0), factory.IdAt(i));
        EXPECT_EQ(Send(*f, "get description", 0), factory.DescriptionOf(factory.IdAt(i)));
        EXPECT_EQ(Send(*f, "get copyright", 0), "Version 1.0");
        // Status 1 marks an unknown or incomplete command; the result is still cleared.
        EXPECT_EQ(Send(*f, "get", 1), "");
        EXPECT_EQ(Send(*f, "get nothing", 1), "");
        EXPECT_EQ(Send(*f, "set enabled 0", 0), "");
        EXPECT_EQ(Send(*f, "get enabled", 0), "0");
        // A non-numeric value is refused with status 1 and leaves the flag at 0.
        Send(*f, "set enabled x", 1);
        EXPECT_EQ(Send(*f, "get enabled", 0), "0");
        // 5 counts as on and reads back as 1, and upper-case words work for set too.
        Send(*f, "SET ENABLED 5", 0);
        EXPECT_EQ(Send(*f, "get enabled", 0), "1");
        Send(*f, "set", 1);
        Send(*f, "set colour 1", 1);
        Send(*f, "frobnicate", 1);
    }
}

TEST(FilterSettings, EnabledIsTheFirstKeyAndDefaultsToTrue) {
    TempDir dir;
    RegistryHive hive(dir.File("r.reg"));
    TRegistryPerm perm(hive, "\\Test");
    TPassthroughFilter f;
    // Set false first, so a true after loading from an empty store can only come from the default.
    f.SetEnabled(false);
    // Loading from a store with no keys yet still reports success.
    EXPECT_TRUE(f.LoadSettings(perm));
    EXPECT_TRUE(f.IsEnabled());
    f.SetEnabled(false);
    f.SaveSettings(perm);
    f.SetEnabled(true);
    // Loading over true brings back the saved false, so the key round-trips through the hive.
    f.LoadSettings(perm);
    EXPECT_FALSE(f.IsEnabled());
}

struct PeakCase {
    std::vector<int16_t> samples;
    std::string peak;
};

class StatisticsPeak : public ::testing::TestWithParam<PeakCase> {};

TEST_P(StatisticsPeak, IsTheLoudestMagnitudeOfThePiece) {
    TStatisticsFilter f;
    f.setInputFormat(kStereo);
    ASSERT_TRUE(f.Open(16384));
    const auto& s = GetParam().samples;
    // s.size() samples of 2 bytes each; the count passed is in bytes.
    f.Process(s.data(), static_cast<int>(s.size() * 2));
    EXPECT_EQ(Send(f, "get peak", 0), GetParam().peak);
    EXPECT_EQ(Send(f, "get peak", 0), GetParam().peak);  // reading does not reset it
    std::vector<int16_t> out(s.size());
    // 16384 exceeds every case's length, so one Read returns the whole piece.
    EXPECT_EQ(f.Read(out.data(), 16384), static_cast<int>(s.size() * 2));
    EXPECT_EQ(out, s);  // the audio passes unchanged
}

// The peak is the largest absolute value: -32768 gives 32768, and -12000 beats the positive 11999.
INSTANTIATE_TEST_SUITE_P(Cases, StatisticsPeak,
                         ::testing::Values(PeakCase{std::vector<int16_t>(100, 0), "0"},
                                           PeakCase{{5, -32768, 7, 0}, "32768"},
                                           PeakCase{{12000, 3, -5}, "12000"},
                                           PeakCase{{-12000, 3, 11999}, "12000"},
                                           PeakCase{{1, 2, 3, 32767, 4, 5, 6, 7, 8, 9}, "32767"}));

TEST(StatisticsFilter, PeakFollowsTheLastPieceAndOpenResetsIt) {
    TStatisticsFilter f;
    f.setInputFormat(kStereo);
    // Even before any Open the peak reads 0.
    EXPECT_EQ(Send(f, "get peak", 0), "0");
    ASSERT_TRUE(f.Open(64));
    const int16_t loud[2] = {30000, -20000};
    const int16_t quiet[2] = {100, -200};
    int16_t sink[32];
    f.Process(loud, 4);
    f.Read(sink, 64);
    f.Process(quiet, 4);
    // After 30000 then 200 the peak is 200: each Process replaces the peak instead of keeping the
    // maximum over the recording.
    EXPECT_EQ(Send(f, "get peak", 0), "200");
    f.Read(sink, 64);
    f.Close();
    EXPECT_EQ(Send(f, "get peak", 0), "200");  // kept after Close
    f.Open(64);
    EXPECT_EQ(Send(f, "get peak", 0), "0");
    f.setInputFormat({44100, 8, 2});
    // An 8-bit format makes Open return false rather than throw.
    EXPECT_FALSE(f.Open(64));
}

TEST(FilterFactory, ClassesByIdIgnoringCase) {
    TFilters factory;
    std::string result;
    struct Case {
        const char* text;
        int status;
        const char* result;
    } cases[] = {{"get count", 0, "3"},
                 {"get exists norm", 0, "1"},
                 {"get exists FOO", 0, "0"},
                 {"get exists", 4, ""},
                 {"get description Stats", 0, "Statistics"},
                 {"get description FOO", 5, ""},
                 {"get description", 5, ""},
                 {"get 0", 0, "PASS"},
                 {"get 2", 0, "NORM"},
                 {"get 3", 0, ""},
                 {"get -1", 0, ""},
                 {"get x", 4, ""},
                 {"get", 4, ""},
                 {"list", 1, ""}};
    // Status 4 marks a missing or non-numeric argument and 5 an unknown or missing class id; an
    // index out of range, 3 or -1, still succeeds with an empty result.
    for (const Case& c : cases) {
        EXPECT_EQ(factory.Command(c.text, result), c.status) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
    }
    // An unknown id gives null rather than an exception.
    EXPECT_EQ(factory.Create("bogus"), nullptr);
}

}  // namespace
