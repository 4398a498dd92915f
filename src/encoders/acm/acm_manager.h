// The codec manager: which formats a PCM source converts to, their names, and conversion streams
// with block alignment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoders/acm/acm_codec.h"
#include "encoders/acm/acm_format.h"

// Every codec, in format-tag order.
const std::vector<const TAcmCodec*>& AcmCodecs();
// The codec for a format tag, or none.
const TAcmCodec* AcmFindCodec(uint16_t tag);
// The destination formats for source, of every codec (tag 0) or of one; empty when the source is not
// 16-bit PCM mono or stereo.
std::vector<TAcmFormat> AcmEnumFormats(const TAcmFormat& source, uint16_t tag = 0);
// The format tags that offer at least one format for source, in tag order.
std::vector<uint16_t> AcmEnumFormatTags(const TAcmFormat& source);
// "IMA ADPCM"; "Unknown format" for a tag no codec knows.
std::string AcmFormatTagName(uint16_t tag);
// "22.050 kHz, 4 Bit, Stereo"; the bit count is left out where the codec has none (GSM 6.10).
std::string AcmFormatDetails(const TAcmFormat& format);
// The size of the largest format of any codec.
int AcmMaxFormatSize();

// A synchronous conversion stream from a PCM source to one of the formats offered for it.
class TAcmStream {
  public:
    // None when dest is not exactly one of the formats offered for source; throws the reason when
    // the codec's library cannot be loaded.
    static std::unique_ptr<TAcmStream> Open(const TAcmFormat& source, const TAcmFormat& dest);

    int FramesPerBlock() const { return framesPerBlock; }
    int SourceBlockBytes() const { return sourceBlockBytes; }
    int DestBlockBytes() const { return destBlockBytes; }
    // The destination bytes that whole blocks of sourceBytes take.
    int64_t DestSizeFor(int64_t sourceBytes) const;
    // Converts as many whole source blocks as fit into both buffers; the rest of the source is left.
    // Returns the destination bytes written; consumed receives the source bytes used.
    int Convert(const int16_t* source, int sourceBytes, uint8_t* dest, int destCapacity, int& consumed);

  private:
    TAcmStream(std::unique_ptr<TAcmEncoder> encoder, int framesPerBlock, int sourceBlockBytes,
               int destBlockBytes);

    std::unique_ptr<TAcmEncoder> encoder;
    int framesPerBlock;
    int sourceBlockBytes;
    int destBlockBytes;
};
