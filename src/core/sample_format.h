// The PCM format that flows through the engine.
#pragma once

#include <cstdint>
#include <string>

struct TSampleFormat {
    int32_t Rate = 0;
    int32_t BitsPerSample = 0;
    int32_t Channels = 0;

    bool operator==(const TSampleFormat&) const = default;
};

// (BitsPerSample * Channels + 7) / 8, as a 64-bit value so no field value can overflow it.
int64_t BytesPerFrame(const TSampleFormat& format);
// Device block alignment: (Channels * BitsPerSample) / 8.
int64_t BlockAlign(const TSampleFormat& format);

// Empty when a device can be asked for the format: channels, bits and rate above 0, and they and
// the block alignment and bytes per second derived from them within their fields of a wave
// format record; otherwise the sentence saying why not.
std::string SampleFormatProblem(const TSampleFormat& format);
