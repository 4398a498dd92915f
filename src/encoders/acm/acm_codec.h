// One codec of the codec manager: the formats it offers for a PCM source and its block encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoders/acm/acm_format.h"

struct TGsmLibrary;

// Encodes whole blocks of interleaved 16-bit PCM. Everything it needs is allocated when it is
// created, so encoding allocates nothing.
class TAcmEncoder {
  public:
    virtual ~TAcmEncoder() = default;
    // Reads blocks x frames-per-block source frames and writes blocks x BlockAlign bytes.
    virtual void Encode(const int16_t* source, int blocks, uint8_t* dest) = 0;
};

class TAcmCodec {
  public:
    virtual ~TAcmCodec() = default;
    virtual uint16_t Tag() const = 0;
    // The name the user sees in the format chooser ("IMA ADPCM").
    virtual std::string Name() const = 0;
    // Appends the destination formats for a 16-bit PCM source, in the order the chooser lists them.
    virtual void Formats(const TAcmFormat& source, std::vector<TAcmFormat>& out) const = 0;
    // Source frames that make one destination block of dest (one of this codec's formats).
    virtual int FramesPerBlock(const TAcmFormat& dest) const = 0;
    virtual std::unique_ptr<TAcmEncoder> CreateEncoder(const TAcmFormat& source,
                                                       const TAcmFormat& dest) const = 0;
};

const TAcmCodec& PcmCodec();
const TAcmCodec& MsAdpcmCodec();
const TAcmCodec& ALawCodec();
const TAcmCodec& MuLawCodec();
const TAcmCodec& ImaAdpcmCodec();
const TAcmCodec& GsmCodec();
// GSM 6.10 with libgsm's functions from loadLibrary when an encoder is created, which throws the
// reason when they are missing (null). GsmCodec() is one with GsmLibrary.
std::unique_ptr<TAcmCodec> NewGsmCodec(const TGsmLibrary* (*loadLibrary)());

// The rates the standard compressed codecs offer (not PCM, which takes the source's rate).
inline bool IsStandardCodecRate(uint32_t rate) {
    return rate == 8000 || rate == 11025 || rate == 22050 || rate == 44100;
}
// A 4-bit ADPCM format for the source: blocks sized by the rate, each opening with headerBytes per
// channel that also hold headerFrames frames. The frames per block fill the first two extra bytes.
inline TAcmFormat AdpcmFormat(const TAcmFormat& source, uint16_t tag, int headerBytes, int headerFrames,
                              uint16_t extraSize) {
    const uint32_t rate = source.SamplesPerSec;
    const int channels = source.Channels;
    const int align = channels * (rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024);
    const int frames = (align - headerBytes * channels) * 2 / channels + headerFrames;
    TAcmFormat f;
    f.FormatTag = tag;
    f.Channels = static_cast<uint16_t>(channels);
    f.SamplesPerSec = rate;
    f.AvgBytesPerSec = static_cast<uint32_t>(static_cast<uint64_t>(rate) * align / frames);
    f.BlockAlign = static_cast<uint16_t>(align);
    f.BitsPerSample = 4;
    f.ExtraSize = extraSize;
    PutLe16(f.Extra.data(), static_cast<uint16_t>(frames));
    return f;
}
// A source the codecs can read: 16-bit PCM, mono or stereo.
inline bool IsCodecSource(const TAcmFormat& source) {
    return source.FormatTag == kWaveFormatPcm && source.BitsPerSample == 16 &&
           (source.Channels == 1 || source.Channels == 2) && source.SamplesPerSec > 0 &&
           source.BlockAlign == source.Channels * 2;
}
