/*
 * Derives byte sizes from a sample format, checks that a format fits 16-bit and 32-bit size
 * fields, and stores or restores its three numbers through a TPerm.
 */
#include "pipeline/sample_format.h"

#include "settings/perm.h"

int64_t BytesPerFrame(const TSampleFormat& format) {
    // Rounds the bits of one frame up to whole bytes: 12-bit mono gives (12 + 7) / 8 = 2, where
    // BlockAlign truncates to 1.
    return (static_cast<int64_t>(format.BitsPerSample) * format.Channels + 7) / 8;
}

int64_t BlockAlign(const TSampleFormat& format) {
    return static_cast<int64_t>(format.Channels) * format.BitsPerSample / 8;
}

std::string SampleFormatProblem(const TSampleFormat& format) {
    const int64_t align = BlockAlign(format);
    // For example 48000 Hz stereo 16-bit gives align 4 and a byte rate of 192000.
    const bool fits = format.Rate > 0 && format.Channels > 0 && format.Channels <= 0xFFFF &&
                      format.BitsPerSample > 0 && format.BitsPerSample <= 0xFFFF && align > 0 &&
                      align <= 0xFFFF && align * format.Rate <= 0xFFFFFFFFll;
    if (fits)
        return "";
    return "The recording format (" + std::to_string(format.Rate) + " Hz, " +
           std::to_string(format.BitsPerSample) + " bits, " + std::to_string(format.Channels) +
           " channels) is not one an audio input can deliver.";
}

bool SaveSampleFormat(const TSampleFormat& format, TPerm& perm) {
    perm.WriteInteger("Rate", format.Rate);
    perm.WriteInteger("Channels", format.Channels);
    perm.WriteInteger("BPS", format.BitsPerSample);
    return true;
}

bool LoadSampleFormat(TSampleFormat& format, TPerm& perm) {
    const int32_t rate = perm.ReadInteger("Rate", -1);
    const int32_t bits = perm.ReadInteger("BPS", -1);
    const int32_t channels = perm.ReadInteger("Channels", -1);
    // All three keys must be present and non-negative; otherwise format is left unchanged.
    if (rate < 0 || bits < 0 || channels < 0)
        return false;
    format.Rate = rate;
    format.BitsPerSample = bits;
    format.Channels = channels;
    return true;
}
