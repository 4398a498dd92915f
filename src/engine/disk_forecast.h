// How much recording time the output's file system holds, from the rate the output grows at.
#pragma once

#include <array>
#include <cstdint>

class TDiskForecast {
  public:
    // The least a recording keeps free, whatever its rate: room to finish the file.
    static constexpr int64_t kLeastReserve = int64_t{2} * 1024 * 1024;
    // Seconds of output kept free at the current rate, so a fast format finishes in time too.
    static constexpr int kReserveSeconds = 15;

    // Notes the recording so far: milliseconds of audio and bytes written.
    void Note(int64_t streamMs, int64_t bytesOut);
    // Bytes per second of audio the output grows at lately; 0 until a second has been seen.
    double BytesPerSecond() const;
    // What the safety stop keeps free: the larger of kLeastReserve and kReserveSeconds of output.
    int64_t ReserveBytes() const;
    // Milliseconds of recording that fit in freeBytes beyond the reserve; -1 when not known yet.
    int64_t TimeLeftMs(int64_t freeBytes) const;
    // Milliseconds of recording that fit in freeBytes, reserve included; -1 when not known yet.
    int64_t SpaceMs(int64_t freeBytes) const;

  private:
    struct TSample {
        int64_t ms = 0;
        int64_t bytes = 0;
    };
    // One sample per second of audio; the rate is measured over the last of them.
    static constexpr int kSamples = 16;
    // The recording's start is the first sample: a rate is known after a second even when the
    // forecast is asked rarely.
    std::array<TSample, kSamples> samples{};
    int count = 1;
    int newest = 0;
    TSample latest;
};
