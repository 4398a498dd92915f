// Finds audio a capture device lost by weighing what arrived against the clock: an overrun the
// device reports, and a stall of the program (stopped, suspended, starved) that it never sees.
#pragma once

#include <cstdint>

// What the clock makes of the audio handed over so far.
struct TShortfall {
    // Frames lost, told once the shortfall has settled; they belong at the last mark.
    uint64_t lost = 0;
    // A shortfall was found just now: all handed over so far comes before the loss.
    bool mark = false;
    // A shortfall waits to settle: what is handed over after the mark may follow lost audio.
    bool suspected = false;
    // While suspected or when told: the frames handed over since the loss, by the clock. A server
    // that kept the start of a stall hands that over first, and what came after it the program
    // ran again, so the loss lies that far back however the two arrived.
    uint64_t since = 0;
};

class TCaptureClock {
  public:
    // rate in frames per second; tolerance: frames of delivery jitter that are no loss (a few
    // transfers, since audio arrives in whole transfers).
    void Start(uint32_t rate, uint64_t tolerance);
    // The device has just handed over all it holds: nowNs on a steady clock, frames read in all.
    // overrun: the device said it lost audio since the last call, so any shortfall counts.
    // A shortfall is only told once it has stopped shrinking for a while, since a sound server
    // hands over what it kept during a stall in pieces.
    TShortfall Drained(int64_t nowNs, uint64_t frames, bool overrun);

  private:
    void Anchor(int64_t nowNs, uint64_t frames);

    uint32_t rate = 0;
    uint64_t tolerance = 0;
    bool anchored = false;
    int64_t anchorNs = 0;
    uint64_t anchorFrames = 0;
    bool overrunSeen = false;
    int64_t suspect = 0;  // the shortfall waiting to settle, 0 for none
    int64_t suspectSinceNs = 0;
    int64_t firstSuspectNs = 0;
    uint64_t firstSuspectFrames = 0;
    int64_t leastShortfall = 0;
};

// Nanoseconds of the steady clock, as the backends hand them to TCaptureClock.
int64_t SteadyNanoseconds();
