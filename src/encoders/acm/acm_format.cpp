/*
 * Serializes TAcmFormat to and from the 18-byte little-endian WAVEFORMATEX layout, followed by
 * ExtraSize extra bytes. It also compares formats by their stored fields and builds PCM formats
 * with derived block alignment and byte rate.
 */
#include "encoders/acm/acm_format.h"

#include <algorithm>

void TAcmFormat::ToBytes(uint8_t* out) const {
    PutLe16(out, FormatTag);
    PutLe16(out + 2, Channels);
    PutLe32(out + 4, SamplesPerSec);
    PutLe32(out + 8, AvgBytesPerSec);
    PutLe16(out + 12, BlockAlign);
    PutLe16(out + 14, BitsPerSample);
    PutLe16(out + 16, ExtraSize);
    // Only ExtraSize extra bytes are written, so out must hold Size() bytes.
    std::copy_n(Extra.begin(), ExtraSize, out + 18);
}

bool TAcmFormat::FromBytes(const uint8_t* bytes, int size, TAcmFormat& out) {
    if (size < 18)
        return false;
    // Decoding goes into a local, so out is untouched on any failure.
    TAcmFormat f;
    f.FormatTag = GetLe16(bytes);
    f.Channels = GetLe16(bytes + 2);
    f.SamplesPerSec = GetLe32(bytes + 4);
    f.AvgBytesPerSec = GetLe32(bytes + 8);
    f.BlockAlign = GetLe16(bytes + 12);
    f.BitsPerSample = GetLe16(bytes + 14);
    f.ExtraSize = GetLe16(bytes + 16);
    // The size is checked against the 32-byte Extra array before copying. Example: with size 20,
    // ExtraSize 2 passes and ExtraSize 4 fails.
    if (f.ExtraSize > kAcmMaxExtraBytes || 18 + f.ExtraSize > size)
        return false;
    std::copy_n(bytes + 18, f.ExtraSize, f.Extra.begin());
    out = f;
    return true;
}

bool TAcmFormat::operator==(const TAcmFormat& other) const {
    return FormatTag == other.FormatTag && Channels == other.Channels &&
           SamplesPerSec == other.SamplesPerSec && AvgBytesPerSec == other.AvgBytesPerSec &&
           BlockAlign == other.BlockAlign && BitsPerSample == other.BitsPerSample &&
           ExtraSize == other.ExtraSize &&
           std::equal(Extra.begin(), Extra.begin() + ExtraSize, other.Extra.begin());
}

TAcmFormat PcmAcmFormat(uint32_t rate, uint16_t bits, uint16_t channels) {
    TAcmFormat f;
    f.FormatTag = kWaveFormatPcm;
    f.Channels = channels;
    f.SamplesPerSec = rate;
    f.BitsPerSample = bits;
    // 16-bit stereo gives 4; at 44100 Hz AvgBytesPerSec is 176400.
    f.BlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.AvgBytesPerSec = f.BlockAlign * rate;
    return f;
}
