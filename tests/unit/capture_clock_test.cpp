// Losses of a capture device told from what arrived against the clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_clock.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint64_t kTransfer = 6000;  // 125 ms
constexpr uint64_t kTolerance = 2 * kTransfer + kRate / 20;

struct TStep {
    double ms;        // when the device had handed over everything
    uint64_t frames;  // read in all by then
    bool overrun = false;
};

// Steady transfers from `fromMs` on, starting with `frames` read, each 125 ms later by `jitterMs`
// alternately early and late.
void Steady(std::vector<TStep>& steps, double fromMs, uint64_t frames, int count, double jitterMs = 0) {
    for (int i = 1; i <= count; ++i)
        steps.push_back({fromMs + i * 125.0 + (i % 2 == 0 ? jitterMs : -jitterMs), frames + i * kTransfer});
}

uint64_t TotalLost(const std::vector<TStep>& steps) {
    TCaptureClock clock;
    clock.Start(kRate, kTolerance);
    uint64_t lost = 0;
    for (const TStep& s : steps)
        lost += clock.Drained(static_cast<int64_t>(s.ms * 1e6), s.frames, s.overrun).lost;
    return lost;
}

struct TCase {
    std::string name;
    std::vector<TStep> steps;
    uint64_t lost;
    uint64_t within;
};

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    {
        TCase c{"steady transfers, some late and some early", {}, 0, 0};
        Steady(c.steps, 0, 0, 400, 40);
        cases.push_back(c);
    }
    {
        // The first audio of a stream may take seconds; that is no loss.
        TCase c{"first audio late", {{3000, kTransfer}}, 0, 0};
        Steady(c.steps, 3000, kTransfer, 50);
        cases.push_back(c);
    }
    {
        // Stopped for 2 s; the device kept nothing of that time.
        TCase c{"a stall of 2 s", {}, 2 * kRate, kRate / 100};
        Steady(c.steps, 0, 0, 10);
        c.steps.push_back({1250 + 2125, 11 * kTransfer});
        Steady(c.steps, 1250 + 2125, 11 * kTransfer, 20);
        cases.push_back(c);
    }
    {
        // Stopped for 2 s; a sound server kept 1.5 s of it and hands it over in pieces.
        TCase c{"a stall of 2 s, most of it kept", {}, kRate / 2, kRate / 50};
        Steady(c.steps, 0, 0, 10);
        const uint64_t at = 10 * kTransfer;
        const double resumed = 1250 + 2000;
        for (int piece = 1; piece <= 3; ++piece)
            c.steps.push_back({resumed + piece * 5, at + piece * 24000});
        Steady(c.steps, resumed + 15, at + 72000, 20);
        cases.push_back(c);
    }
    {
        // Stopped for 2 s; the server kept all of it, but a busy machine hands it over in two
        // pieces 300 ms apart: nothing was lost.
        TCase c{"a stall kept whole, handed over slowly", {}, 0, kRate / 50};
        Steady(c.steps, 0, 0, 10);
        const uint64_t at = 10 * kTransfer;
        c.steps.push_back({1250 + 2000, at + kRate});
        c.steps.push_back({1250 + 2125, at + kRate + kTransfer});
        c.steps.push_back({1250 + 2250, at + kRate + 2 * kTransfer});
        c.steps.push_back({1250 + 2300, at + 2 * kRate + kRate * 3 / 10});
        Steady(c.steps, 1250 + 2300, at + 2 * kRate + kRate * 3 / 10, 20);
        cases.push_back(c);
    }
    {
        // An overrun the device reported, shorter than the jitter allowed otherwise.
        TCase c{"a reported overrun of 60 ms", {}, 2880, kRate / 100};
        Steady(c.steps, 0, 0, 10);
        c.steps.push_back({1250 + 125 + 60, 11 * kTransfer, true});
        Steady(c.steps, 1250 + 125 + 60, 11 * kTransfer, 10);
        cases.push_back(c);
    }
    {
        TCase c{"two stalls, each told", {}, 3 * kRate, kRate / 50};
        Steady(c.steps, 0, 0, 10);
        c.steps.push_back({1250 + 1125, 11 * kTransfer});
        Steady(c.steps, 2375, 11 * kTransfer, 10);
        c.steps.push_back({2375 + 1250 + 2125, 22 * kTransfer});
        Steady(c.steps, 2375 + 1250 + 2125, 22 * kTransfer, 10);
        cases.push_back(c);
    }
    return cases;
}

TEST(CaptureClock, TellsWhatWasLostAndNothingElse) {
    for (const TCase& c : Cases()) {
        const uint64_t lost = TotalLost(c.steps);
        EXPECT_LE(lost, c.lost + c.within) << c.name;
        EXPECT_GE(lost + c.within, c.lost) << c.name;
    }
}

TEST(CaptureClock, ALossLiesWhereTheProgramRanAgain) {
    // Frames read up to each loss: all handed over since the program ran again follows it.
    const struct {
        size_t which;  // index into Cases()
        std::vector<uint64_t> places;
    } cases[] = {
        {2, {11 * kTransfer}},  // the first transfer after the stall may as well be older
        // After the last piece of what was kept, less the 10 ms those pieces took.
        {3, {10 * kTransfer + 72000 - 480}},
        {4, {}},  // nothing lost, nothing told
        {5, {11 * kTransfer}},
        {6, {11 * kTransfer, 22 * kTransfer}},  // each stall its own
    };
    const std::vector<TCase> all = Cases();
    for (const auto& c : cases) {
        TCaptureClock clock;
        clock.Start(kRate, kTolerance);
        std::vector<uint64_t> places;
        bool suspected = false;
        for (const TStep& s : all[c.which].steps) {
            const TShortfall v = clock.Drained(static_cast<int64_t>(s.ms * 1e6), s.frames, s.overrun);
            // A suspicion begins with a mark, and what came since never exceeds what came.
            EXPECT_TRUE(!v.suspected || v.mark || suspected) << all[c.which].name << " at " << s.ms;
            EXPECT_LE(v.since, s.frames);
            suspected = v.suspected;
            if (v.lost > 0)
                places.push_back(s.frames - v.since);
        }
        EXPECT_EQ(places, c.places) << all[c.which].name;
    }
}

TEST(CaptureClock, HoursOfSteadyAudioWithADriftingClockLoseNothing) {
    // A sound card 100 ppm slow against the system clock, for 10 hours.
    std::vector<TStep> steps;
    for (int i = 1; i <= 288000; ++i)
        steps.push_back({i * 125.0 * 1.0001, i * kTransfer});
    EXPECT_EQ(TotalLost(steps), 0u);
}

}  // namespace
