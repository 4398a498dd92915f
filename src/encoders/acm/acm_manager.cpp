/*
 * Keeps one fixed list of six codecs and answers format questions by asking each codec in list
 * order. TAcmStream::Open accepts only a destination format a codec itself offers for the source.
 * It then wraps that codec's encoder with the block sizes that Convert and DestSizeFor divide by.
 * Conversion handles whole blocks only and leaves any partial source block to the caller.
 */
#include "encoders/acm/acm_manager.h"

#include <algorithm>
#include <cstdio>

const std::vector<const TAcmCodec*>& AcmCodecs() {
    // Built on first call; its order sets the order of AcmEnumFormats and AcmEnumFormatTags.
    static const std::vector<const TAcmCodec*> codecs = {&PcmCodec(),   &MsAdpcmCodec(),  &ALawCodec(),
                                                         &MuLawCodec(), &ImaAdpcmCodec(), &GsmCodec()};
    return codecs;
}

const TAcmCodec* AcmFindCodec(uint16_t tag) {
    for (const TAcmCodec* codec : AcmCodecs()) {
        if (codec->Tag() == tag)
            return codec;
    }
    return nullptr;
}

std::vector<TAcmFormat> AcmEnumFormats(const TAcmFormat& source, uint16_t tag) {
    std::vector<TAcmFormat> formats;
    // A source the codecs cannot read yields no formats, so Open also refuses it.
    if (!IsCodecSource(source))
        return formats;
    for (const TAcmCodec* codec : AcmCodecs()) {
        if (tag == 0 || codec->Tag() == tag)
            codec->Formats(source, formats);
    }
    return formats;
}

std::vector<uint16_t> AcmEnumFormatTags(const TAcmFormat& source) {
    std::vector<uint16_t> tags;
    // Keeps each tag at its first appearance, so tags stay in codec order without duplicates.
    for (const TAcmFormat& f : AcmEnumFormats(source)) {
        if (std::find(tags.begin(), tags.end(), f.FormatTag) == tags.end())
            tags.push_back(f.FormatTag);
    }
    return tags;
}

std::string AcmFormatTagName(uint16_t tag) {
    const TAcmCodec* codec = AcmFindCodec(tag);
    return codec != nullptr ? codec->Name() : "Unknown format";
}

std::string AcmFormatDetails(const TAcmFormat& format) {
    char text[80];
    // Counts other than 1 or 2 are printed as "N channels".
    const char* channels = format.Channels == 1 ? "Mono" : format.Channels == 2 ? "Stereo" : nullptr;
    char channelText[16];
    if (channels == nullptr) {
        std::snprintf(channelText, sizeof channelText, "%u channels", format.Channels);
        channels = channelText;
    }
    if (format.BitsPerSample == 0) {
        // Integer division and remainder give three decimals: 22050 becomes "22.050 kHz".
        std::snprintf(text, sizeof text, "%u.%03u kHz, %s", format.SamplesPerSec / 1000,
                      format.SamplesPerSec % 1000, channels);
    } else {
        std::snprintf(text, sizeof text, "%u.%03u kHz, %u Bit, %s", format.SamplesPerSec / 1000,
                      format.SamplesPerSec % 1000, format.BitsPerSample, channels);
    }
    return text;
}

int AcmMaxFormatSize() {
    return kAcmMaxFormatSize;
}

TAcmStream::TAcmStream(std::unique_ptr<TAcmEncoder> encoder, int framesPerBlock, int sourceBlockBytes,
                       int destBlockBytes)
    : encoder(std::move(encoder)),
      framesPerBlock(framesPerBlock),
      sourceBlockBytes(sourceBlockBytes),
      destBlockBytes(destBlockBytes) {}

std::unique_ptr<TAcmStream> TAcmStream::Open(const TAcmFormat& source, const TAcmFormat& dest) {
    const TAcmCodec* codec = AcmFindCodec(dest.FormatTag);
    if (codec == nullptr)
        return nullptr;
    const std::vector<TAcmFormat> offered = AcmEnumFormats(source, dest.FormatTag);
    // Matching uses operator==, including the extra bytes, so dest must equal an offered format
    // exactly.
    if (std::find(offered.begin(), offered.end(), dest) == offered.end())
        return nullptr;
    const int frames = codec->FramesPerBlock(dest);
    auto encoder = codec->CreateEncoder(source, dest);
    // frames of at least 1, with a source BlockAlign of channels x 2, keep sourceBlockBytes
    // positive for the divisions in Convert and DestSizeFor.
    if (!encoder || frames < 1)
        return nullptr;
    return std::unique_ptr<TAcmStream>(
        new TAcmStream(std::move(encoder), frames, frames * source.BlockAlign, dest.BlockAlign));
}

int64_t TAcmStream::DestSizeFor(int64_t sourceBytes) const {
    // Rounds down to whole blocks: 3000 source bytes with 1280-byte source blocks and 65-byte
    // destination blocks give 2 x 65 = 130.
    return sourceBytes / sourceBlockBytes * destBlockBytes;
}

int TAcmStream::Convert(const int16_t* source, int sourceBytes, uint8_t* dest, int destCapacity,
                        int& consumed) {
    // Limited by both buffers. Example: 3000 source bytes and a 100-byte destination allow min(2,
    // 1) = 1 block, so 65 bytes are written and 1280 consumed.
    const int blocks = std::min(sourceBytes / sourceBlockBytes, destCapacity / destBlockBytes);
    // consumed is zeroed before the early return, so a call too small for one block reports
    // nothing used.
    consumed = 0;
    if (blocks <= 0)
        return 0;
    encoder->Encode(source, blocks, dest);
    consumed = blocks * sourceBlockBytes;
    return blocks * destBlockBytes;
}
