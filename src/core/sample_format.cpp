/*
 * Derives frame and block sizes from a TSampleFormat. Before a device is asked for a format, it
 * checks that the values and their products fit the 16- and 32-bit fields a wave format record
 * holds.
 */
#include "core/sample_format.h"

int64_t BytesPerFrame(const TSampleFormat& format) {
    // Rounds up to whole bytes: 12-bit mono gives (12 + 7) / 8 = 2, where BlockAlign gives 12 / 8
    // = 1.
    return (static_cast<int64_t>(format.BitsPerSample) * format.Channels + 7) / 8;
}

int64_t BlockAlign(const TSampleFormat& format) {
    return static_cast<int64_t>(format.Channels) * format.BitsPerSample / 8;
}

std::string SampleFormatProblem(const TSampleFormat& format) {
    const int64_t align = BlockAlign(format);
    // The multiplications are done in 64 bits, so oversized fields fail the check rather than
    // wrap. Example: 48000 Hz, 16-bit stereo gives align 4 and 192000 bytes per second, which
    // fits.
    const bool fits = format.Rate > 0 && format.Channels > 0 && format.Channels <= 0xFFFF &&
                      format.BitsPerSample > 0 && format.BitsPerSample <= 0xFFFF && align > 0 &&
                      align <= 0xFFFF && align * format.Rate <= 0xFFFFFFFFll;
    if (fits)
        return "";
    return "The recording format (" + std::to_string(format.Rate) + " Hz, " +
           std::to_string(format.BitsPerSample) + " bits, " + std::to_string(format.Channels) +
           " channels) is not one an audio input can deliver.";
}
