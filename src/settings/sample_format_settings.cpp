/*
 * Saves a sample format as three integer values and loads it back. Loading uses -1 as each
 * default, so any missing or negative value makes it return false with the format untouched.
 */
#include "settings/sample_format_settings.h"

#include "settings/perm.h"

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
    if (rate < 0 || bits < 0 || channels < 0)
        return false;
    format.Rate = rate;
    format.BitsPerSample = bits;
    format.Channels = channels;
    return true;
}
