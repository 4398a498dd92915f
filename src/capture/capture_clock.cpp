#include "capture/capture_clock.h"

#include <algorithm>
#include <chrono>

namespace {

// The longest a shortfall may keep shrinking before it is told as it stands.
constexpr int64_t kMostWaitNs = 5'000'000'000;
// The least time a shortfall must stand still before it is told: a busy machine may hand over
// what a sound server kept in pieces far apart.
constexpr int64_t kLeastSettleNs = 500'000'000;

}  // namespace

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TCaptureClock::Start(uint32_t r, uint64_t t) {
    rate = r;
    tolerance = t;
    anchored = false;
    overrunSeen = false;
    suspect = 0;
    suspectSinceNs = 0;
    firstSuspectNs = 0;
    firstSuspectFrames = 0;
    leastShortfall = 0;
}

void TCaptureClock::Anchor(int64_t nowNs, uint64_t frames) {
    anchored = true;
    anchorNs = nowNs;
    anchorFrames = frames;
    overrunSeen = false;
    suspect = 0;
    suspectSinceNs = 0;
    firstSuspectNs = 0;
    firstSuspectFrames = 0;
    leastShortfall = 0;
}

TShortfall TCaptureClock::Drained(int64_t nowNs, uint64_t frames, bool overrun) {
    overrunSeen = overrunSeen || overrun;
    // The first audio of a stream comes late; the clock counts from when it came.
    if (!anchored || rate == 0) {
        Anchor(nowNs, frames);
        return {};
    }
    // Between two drained moments the shortfall is what the device had not yet made available
    // then and now, under a transfer either way; anything beyond that was lost.
    const int64_t expected =
        static_cast<int64_t>((static_cast<__int128>(nowNs - anchorNs) * rate) / 1000000000);
    const int64_t shortfall = expected - static_cast<int64_t>(frames - anchorFrames);
    const int64_t limit = overrunSeen ? 0 : static_cast<int64_t>(tolerance);
    if (shortfall <= limit) {
        Anchor(nowNs, frames);
        return {};
    }
    TShortfall verdict;
    verdict.suspected = true;
    if (firstSuspectNs == 0) {
        // Running again: all handed over so far was captured before the loss.
        firstSuspectNs = nowNs;
        firstSuspectFrames = frames;
        leastShortfall = shortfall;
        verdict.mark = true;
    }
    // A shortfall that shrinks is audio still coming in: it is measured again from there.
    if (suspect == 0 || shortfall < suspect - static_cast<int64_t>(tolerance) / 2) {
        suspect = shortfall;
        suspectSinceNs = nowNs;
    }
    // What came since the program ran again is the audio of that time, less what is still on its
    // way (the shortfall beyond its least); the rest came before the loss.
    leastShortfall = std::min(leastShortfall, shortfall);
    const int64_t sinceRunning =
        static_cast<int64_t>((static_cast<__int128>(nowNs - firstSuspectNs) * rate) / 1000000000);
    const int64_t since = sinceRunning - (shortfall - leastShortfall);
    verdict.since = static_cast<uint64_t>(
        std::clamp<int64_t>(since, 0, static_cast<int64_t>(frames - firstSuspectFrames)));
    const int64_t settleNs =
        std::max<int64_t>(kLeastSettleNs, static_cast<int64_t>(2 * tolerance * 1000000000 / rate));
    if (nowNs - suspectSinceNs < settleNs && nowNs - firstSuspectNs < kMostWaitNs)
        return verdict;
    Anchor(nowNs, frames);
    verdict.lost = static_cast<uint64_t>(shortfall);
    verdict.suspected = false;
    return verdict;
}
