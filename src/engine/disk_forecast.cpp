/*
 * Measures how fast the output grows per second of audio, from a ring of up to 16 samples taken at
 * least a second of audio apart. It then turns free bytes into recording time, with or without a
 * reserve kept free.
 */
#include "engine/disk_forecast.h"

#include <algorithm>
#include <cmath>

void TDiskForecast::Note(int64_t streamMs, int64_t bytesOut) {
    latest = {streamMs, bytesOut};
    // Samples stay at least 1000 ms of audio apart. Notes in between only update latest, which is
    // the point BytesPerSecond measures up to.
    if (count > 0 && streamMs - samples[newest].ms < 1000)
        return;
    newest = count == 0 ? 0 : (newest + 1) % kSamples;
    samples[newest] = latest;
    count = std::min(count + 1, kSamples);
}

double TDiskForecast::BytesPerSecond() const {
    if (count == 0)
        return 0.0;
    // The oldest sample is slot 0 until the ring fills, then the slot after newest.
    const TSample& oldest = samples[count < kSamples ? 0 : (newest + 1) % kSamples];
    const int64_t ms = latest.ms - oldest.ms;
    if (ms < 1000)
        return 0.0;
    return std::max(0.0, static_cast<double>(latest.bytes - oldest.bytes) * 1000.0 / static_cast<double>(ms));
}

int64_t TDiskForecast::ReserveBytes() const {
    // For example, 176400 B/s times 15 s gives 2646000 bytes, which is above the 2097152-byte
    // floor.
    return std::max<int64_t>(kLeastReserve, std::llround(BytesPerSecond() * kReserveSeconds));
}

int64_t TDiskForecast::TimeLeftMs(int64_t freeBytes) const {
    const double rate = BytesPerSecond();
    if (freeBytes < 0 || rate <= 0.0)
        return -1;
    const int64_t usable = freeBytes - ReserveBytes();
    if (usable <= 0)
        return 0;
    return std::llround(static_cast<double>(usable) * 1000.0 / rate);
}

int64_t TDiskForecast::SpaceMs(int64_t freeBytes) const {
    const double rate = BytesPerSecond();
    if (freeBytes < 0 || rate <= 0.0)
        return -1;
    return std::llround(static_cast<double>(freeBytes) * 1000.0 / rate);
}
