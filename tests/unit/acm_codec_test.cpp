// The codec manager: the formats it offers, and its encoders judged against independent tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/acm/acm_manager.h"
#include "encoders/acm/g711.h"
#include "test_support.h"

namespace {

TAcmFormat Source(uint32_t rate, uint16_t channels) {
    return PcmAcmFormat(rate, 16, channels);
}

// Returns the first format with that tag, channel count and bit depth, or nullptr if there is
// none. The pointer points into the vector, so it is valid only while that vector lives.
const TAcmFormat* Find(const std::vector<TAcmFormat>& formats, uint16_t tag, uint16_t channels,
                       uint16_t bits) {
    for (const TAcmFormat& f : formats) {
        if (f.FormatTag == tag && f.Channels == channels && f.BitsPerSample == bits)
            return &f;
    }
    return nullptr;
}

// Serialises into a buffer of kAcmMaxFormatSize bytes and keeps only the Size() bytes the format
// uses, so formats can be compared byte for byte.
std::string Bytes(const TAcmFormat& f) {
    uint8_t bytes[kAcmMaxFormatSize];
    f.ToBytes(bytes);
    return std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(f.Size()));
}

// Encodes the samples of a 16-bit WAVE file with the stream, whole blocks only.
std::string Encode(const std::string& wav, const TAcmFormat& source, const TAcmFormat& dest) {
    const std::string pcm = RiffDataChunk(ReadText(wav));
    auto stream = TAcmStream::Open(source, dest);
    EXPECT_TRUE(stream);
    if (!stream)
        return "";
    // The output is sized by DestSizeFor for the whole input.
    std::string out(static_cast<size_t>(stream->DestSizeFor(static_cast<int64_t>(pcm.size()))), '\0');
    std::vector<int16_t> samples(pcm.size() / 2);
    // The PCM bytes are copied into an int16_t vector because Convert takes samples.
    std::memcpy(samples.data(), pcm.data(), pcm.size());
    int consumed = 0;
    const int n =
        stream->Convert(samples.data(), static_cast<int>(pcm.size()), reinterpret_cast<uint8_t*>(out.data()),
                        static_cast<int>(out.size()), consumed);
    // One call must fill exactly that size.
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    return out;
}

// Runs an external tool and requires exit code 0, attaching its error output to the failure. Its
// standard output is returned.
std::string Judge(const std::vector<std::string>& argv) {
    int code = -1;
    std::string errors;
    std::string out = RunProgram(argv, code, {}, "", &errors);
    EXPECT_EQ(code, 0) << argv[0] << ": " << errors;
    return out;
}

// Each row gives, for IMA and MS ADPCM, the block alignment, the frames per block (read from the
// first two extra bytes) and the average bytes per second. For 8000 Hz mono IMA, 8000 × 256 / 505
// ≈ 4055.4, and the row holds 4055.
TEST(AcmFormats, AdpcmAndGsmFormatsMatchTheStandardCodecs) {
    struct Row {
        uint32_t rate;
        uint16_t channels;
        uint16_t imaAlign, imaFrames;
        uint32_t imaBytes;
        uint16_t msAlign, msFrames;
        uint32_t msBytes;
    } rows[] = {
        {8000, 1, 256, 505, 4055, 256, 500, 4096},        {8000, 2, 512, 505, 8110, 512, 500, 8192},
        {11025, 1, 256, 505, 5588, 256, 500, 5644},       {11025, 2, 512, 505, 11177, 512, 500, 11289},
        {22050, 1, 512, 1017, 11100, 512, 1012, 11155},   {22050, 2, 1024, 1017, 22201, 1024, 1012, 22311},
        {44100, 1, 1024, 2041, 22125, 1024, 2036, 22179}, {44100, 2, 2048, 2041, 44251, 2048, 2036, 44359},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + "/" + std::to_string(r.channels));
        const auto formats = AcmEnumFormats(Source(r.rate, r.channels));
        const TAcmFormat* ima = Find(formats, kWaveFormatImaAdpcm, r.channels, 4);
        const TAcmFormat* ms = Find(formats, kWaveFormatMsAdpcm, r.channels, 4);
        ASSERT_TRUE(ima && ms);
        EXPECT_EQ(ima->BlockAlign, r.imaAlign);
        EXPECT_EQ(GetLe16(ima->Extra.data()), r.imaFrames);
        EXPECT_EQ(ima->AvgBytesPerSec, r.imaBytes);
        EXPECT_EQ(ima->ExtraSize, 2);
        EXPECT_EQ(ms->BlockAlign, r.msAlign);
        EXPECT_EQ(GetLe16(ms->Extra.data()), r.msFrames);
        EXPECT_EQ(ms->AvgBytesPerSec, r.msBytes);
        const TAcmFormat* gsm = Find(formats, kWaveFormatGsm610, 1, 0);
        // GSM 6.10 is offered exactly when the source is mono.
        EXPECT_EQ(gsm != nullptr, r.channels == 1);
        const TAcmFormat* alaw = Find(formats, kWaveFormatALaw, r.channels, 8);
        ASSERT_TRUE(alaw);
        // A-law stores one byte per sample and channel, for example 8000 × 2 = 16000 at 8000 Hz
        // stereo.
        EXPECT_EQ(alaw->AvgBytesPerSec, r.rate * r.channels);
        EXPECT_EQ(alaw->ExtraSize, 0);
    }
    const auto mono8k = AcmEnumFormats(Source(8000, 1));
    const TAcmFormat* gsm = Find(mono8k, kWaveFormatGsm610, 1, 0);
    ASSERT_TRUE(gsm);
    // The serialised GSM format is compared in full, all 20 bytes.
    EXPECT_EQ(
        Bytes(*gsm),
        std::string("\x31\x00\x01\x00\x40\x1f\x00\x00\x59\x06\x00\x00\x41\x00\x00\x00\x02\x00\x40\x01", 20));
    const TAcmFormat* ms = Find(mono8k, kWaveFormatMsAdpcm, 1, 4);
    ASSERT_TRUE(ms);
    // For MS ADPCM, only the bytes from offset 16 on are compared.
    EXPECT_EQ(Bytes(*ms).substr(16),
              std::string("\x20\x00\xf4\x01\x07\x00"
                          "\x00\x01\x00\x00\x00\x02\x00\xff\x00\x00\x00\x00\xc0\x00\x40\x00"
                          "\xf0\x00\x00\x00\xcc\x01\x30\xff\x88\x01\x18\xff",
                          34));
    EXPECT_EQ(AcmMaxFormatSize(), 50);
}

TEST(AcmFormats, OnlyTheSourcesRateAndChannelsAreOffered) {
    // Rates the compressed codecs do not take get PCM alone, stereo also as mono.
    const auto odd = AcmEnumFormats(Source(16000, 2));
    // 16000 Hz is not among the rates in the table above. A stereo source there yields four
    // formats, all PCM at the source rate.
    ASSERT_EQ(odd.size(), 4u);
    for (const TAcmFormat& f : odd) {
        EXPECT_EQ(f.FormatTag, kWaveFormatPcm);
        EXPECT_EQ(f.SamplesPerSec, 16000u);
    }
    // A mono source never gets a stereo format offered.
    for (const TAcmFormat& f : AcmEnumFormats(Source(22050, 1)))
        EXPECT_EQ(f.Channels, 1);
    // An 8-bit source gets no formats at all.
    EXPECT_TRUE(AcmEnumFormats(PcmAcmFormat(44100, 8, 2)).empty());
    EXPECT_EQ(AcmEnumFormatTags(Source(8000, 1)),
              (std::vector<uint16_t>{kWaveFormatPcm, kWaveFormatMsAdpcm, kWaveFormatALaw, kWaveFormatMuLaw,
                                     kWaveFormatImaAdpcm, kWaveFormatGsm610}));
    // Stereo has one tag fewer than mono, because GSM 6.10 is offered only for mono, as the first
    // test checks.
    EXPECT_EQ(AcmEnumFormatTags(Source(8000, 2)).size(), 5u);

    const TAcmFormat ima22 = *Find(AcmEnumFormats(Source(22050, 2)), kWaveFormatImaAdpcm, 2, 4);
    // A stream opens only when the source matches the format's rate and channel count, and the
    // format itself is intact. A changed block alignment or an unknown tag is refused as well.
    EXPECT_TRUE(TAcmStream::Open(Source(22050, 2), ima22));
    EXPECT_FALSE(TAcmStream::Open(Source(44100, 2), ima22));
    EXPECT_FALSE(TAcmStream::Open(Source(22050, 1), ima22));
    TAcmFormat damaged = ima22;
    damaged.BlockAlign = 1000;
    EXPECT_FALSE(TAcmStream::Open(Source(22050, 2), damaged));
    TAcmFormat unknown = ima22;
    unknown.FormatTag = 0x55;
    EXPECT_FALSE(TAcmStream::Open(Source(22050, 2), unknown));

    // Stored bytes that claim more extra bytes than they hold are not a format.
    uint8_t bytes[kAcmMaxFormatSize];
    ima22.ToBytes(bytes);
    TAcmFormat parsed;
    EXPECT_TRUE(TAcmFormat::FromBytes(bytes, ima22.Size(), parsed));
    EXPECT_EQ(parsed, ima22);
    EXPECT_FALSE(TAcmFormat::FromBytes(bytes, 19, parsed));
    PutLe16(bytes + 16, 200);
    // Offset 16 holds the count of extra bytes. Claiming 200 of them is refused even with
    // kAcmMaxFormatSize bytes given.
    EXPECT_FALSE(TAcmFormat::FromBytes(bytes, kAcmMaxFormatSize, parsed));
}

TEST(AcmFormats, NamesAndAttributesAreTheOnesUsersKnow) {
    struct Case {
        uint16_t tag;
        const char* name;
    } names[] = {{kWaveFormatPcm, "PCM"},
                 {kWaveFormatMsAdpcm, "Microsoft ADPCM"},
                 {kWaveFormatALaw, "CCITT A-Law"},
                 {kWaveFormatMuLaw, "CCITT u-Law"},
                 {kWaveFormatImaAdpcm, "IMA ADPCM"},
                 {kWaveFormatGsm610, "GSM 6.10"},
                 {0x1234, "Unknown format"}};
    // A tag not in the list, such as 0x1234, is named "Unknown format".
    for (const Case& c : names)
        EXPECT_EQ(AcmFormatTagName(c.tag), c.name);
    const auto f22 = AcmEnumFormats(Source(22050, 2));
    // The details give the rate with three decimals in kHz, then the bit depth and the channel
    // mode. GSM has no bit depth to show.
    EXPECT_EQ(AcmFormatDetails(*Find(f22, kWaveFormatImaAdpcm, 2, 4)), "22.050 kHz, 4 Bit, Stereo");
    EXPECT_EQ(AcmFormatDetails(*Find(f22, kWaveFormatPcm, 1, 8)), "22.050 kHz, 8 Bit, Mono");
    EXPECT_EQ(AcmFormatDetails(*Find(AcmEnumFormats(Source(8000, 1)), kWaveFormatGsm610, 1, 0)),
              "8.000 kHz, Mono");
}

// Every 16-bit input lands in the quantisation interval of its code, as the decoders rebuild it:
// [level - step/2, level + step/2) of the one's-complement magnitude, the top code taking the rest.
TEST(G711, EveryInputIsQuantisedAsTheReferenceDoes) {
    TempDir dir;
    std::string codes;
    // All 256 possible code bytes. sox decodes each one to a 16-bit level, giving 512 bytes in
    // code order.
    for (int i = 0; i < 256; ++i)
        codes += static_cast<char>(i);
    WriteText(dir.File("codes.raw"), codes);
    struct Law {
        const char* encoding;
        uint8_t (*encode)(int16_t);
        // The code's segment and mantissa, and whether it is negative.
        int (*segment)(uint8_t);
        int (*mantissa)(uint8_t);
        bool (*negative)(uint8_t);
    } laws[] = {
        {"a-law", LinearToALaw, [](uint8_t c) { return ((c ^ 0x55) >> 4) & 7; },
         [](uint8_t c) { return (c ^ 0x55) & 15; }, [](uint8_t c) { return ((c ^ 0x55) & 0x80) == 0; }},
        {"u-law", LinearToMuLaw, [](uint8_t c) { return ((~c) >> 4) & 7; },
         [](uint8_t c) { return (~c) & 15; }, [](uint8_t c) { return (c & 0x80) == 0; }},
    };
    for (const Law& law : laws) {
        SCOPED_TRACE(law.encoding);
        const std::string pcm =
            Judge({"/usr/bin/sox", "-t", "raw", "-r", "8000", "-c", "1", "-e", law.encoding, "-b", "8",
                   dir.File("codes.raw"), "-t", "raw", "-e", "signed", "-b", "16", "-"});
        ASSERT_EQ(pcm.size(), 512u);
        int16_t level[256];
        std::memcpy(level, pcm.data(), 512);
        // The step of each segment, from two neighbouring codes of it.
        int step[8] = {};
        uint8_t top = 0;
        for (int c = 0; c < 256; ++c) {
            const auto u = static_cast<uint8_t>(c);
            // Only positive codes are used, for the steps and for top, the loudest positive code.
            if (law.negative(u))
                continue;
            if (level[c] > level[top])
                top = u;
            for (int d = 0; d < 256; ++d) {
                const auto v = static_cast<uint8_t>(d);
                // The step of a segment is the distance between the levels of two codes whose
                // mantissas differ by one.
                if (!law.negative(v) && law.segment(v) == law.segment(u) &&
                    law.mantissa(v) == law.mantissa(u) + 1)
                    step[law.segment(u)] = std::abs(level[d] - level[c]);
            }
        }
        int wrong = 0;
        // Every int16 input is checked, stopping after five failures to keep the output short.
        for (int x = -32768; x <= 32767 && wrong < 5; ++x) {
            const uint8_t code = law.encode(static_cast<int16_t>(x));
            // The one's-complement magnitude maps -1 to 0 and -32768 to 32767, matching how the
            // decoders mirror negative levels.
            const int magnitude = x >= 0 ? x : ~x;
            const int rebuilt = std::abs(level[code]);
            const int half = step[law.segment(code)] / 2;
            const bool inside = magnitude >= rebuilt - half && magnitude < rebuilt + half;
            // Inputs at or beyond the top code's interval must land on the top code.
            const bool clipped = law.segment(code) == law.segment(top) &&
                                 law.mantissa(code) == law.mantissa(top) && magnitude >= rebuilt - half;
            if (law.negative(code) != (x < 0) || !(inside || clipped)) {
                ADD_FAILURE() << x << " -> code " << int(code) << " level " << level[code];
                ++wrong;
            }
        }
    }
}

TEST(ImaAdpcm, MatchesLibsndfileByteForByte) {
    // libsndfile chooses the block sizes of the standard codec at these rates.
    TempDir dir;
    for (uint32_t rate : {8000u, 11025u, 22050u}) {
        SCOPED_TRACE(rate);
        const TAcmFormat source = Source(rate, 1);
        const TAcmFormat dest = *Find(AcmEnumFormats(source), kWaveFormatImaAdpcm, 1, 4);
        // Twelve whole blocks, for example 505 × 12 = 6060 frames at 8000 Hz, so no partial block
        // is left to encode.
        const int frames = GetLe16(dest.Extra.data()) * 12;
        const std::string in = dir.File("in.wav");
        const std::string judged = dir.File("judged.wav");
        WriteToneWave(in, static_cast<int>(rate), 1, frames);
        Judge({"/usr/bin/sndfile-convert", "-ima-adpcm", in, judged});
        const std::string reference = RiffDataChunk(ReadText(judged));
        const std::string ours = Encode(in, source, dest);
        ASSERT_EQ(ours.size(), reference.size());
        // A plain boolean comparison keeps a mismatch from printing the whole encoded data.
        EXPECT_TRUE(ours == reference);
    }
}

TEST(Gsm610, MatchesLibgsmWav49ByteForByte) {
    TempDir dir;
    const TAcmFormat source = Source(8000, 1);
    const TAcmFormat dest = *Find(AcmEnumFormats(source), kWaveFormatGsm610, 1, 0);
    const std::string in = dir.File("in.wav");
    const std::string judged = dir.File("judged.wav");
    // A sweep exercises more of the coder than a tone.
    Judge({"/usr/bin/sox", "-D", "-n", "-r", "8000", "-c", "1", "-b", "16", in, "synth", "0.8", "sine",
           "200-3000", "vol", "0.5"});
    Judge({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", in, "-c:a", "libgsm_ms", judged});
    const std::string reference = RiffDataChunk(ReadText(judged));
    const std::string ours = Encode(in, source, dest);
    // Each 65-byte block holds 320 samples in this format, so 6400 samples give 20 blocks.
    ASSERT_EQ(ours.size(), 20u * 65u);
    ASSERT_GE(reference.size(), ours.size());
    // Encode keeps whole blocks only, so just the matching prefix of the reference is compared.
    EXPECT_TRUE(ours == reference.substr(0, ours.size()));
}

}  // namespace

// 8-bit PCM rounds to the nearest step and holds the loudest samples at the top: no offset
// towards minus, for a source alone and for the mean of two channels.
TEST(AcmCodecs, EightBitPcmRoundsToTheNearestStepAndSaturates) {
    std::vector<int16_t> ramp;
    for (int x = -32768; x <= 32767; ++x)
        ramp.push_back(static_cast<int16_t>(x));
    // Adding 128 and shifting right by 8 rounds to the nearest step, capped at 127, then 128 is
    // added for unsigned 8-bit. For example, 32767 gives 128, capped to 127, so 255; -32768 gives
    // -128, so 0; -129 gives -1, so 127.
    auto nearest = [](int x) { return std::min((x + 128) >> 8, 127) + 128; };
    for (uint16_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto stream = TAcmStream::Open(Source(8000, channels), PcmAcmFormat(8000, 8, 1));
        ASSERT_TRUE(stream);
        std::vector<int16_t> in = ramp;
        // Both channels get the same value, so their mean equals the mono input and the same
        // expected bytes apply.
        if (channels == 2) {
            in.clear();
            for (int16_t x : ramp) {
                in.push_back(x);
                in.push_back(x);
            }
        }
        // The 64 bytes of slack keep a conversion that writes more than one byte per frame inside
        // the buffer, so the size check below can catch it.
        std::vector<uint8_t> out(ramp.size() + 64);
        int consumed = 0;
        const int n = stream->Convert(in.data(), static_cast<int>(in.size() * 2), out.data(),
                                      static_cast<int>(out.size()), consumed);
        // One output byte per input frame: 65536 in both cases.
        ASSERT_EQ(n, static_cast<int>(ramp.size()));
        int wrong = 0;
        double error = 0;
        for (size_t i = 0; i < ramp.size() && wrong < 5; ++i) {
            if (out[i] != nearest(ramp[i])) {
                ADD_FAILURE() << ramp[i] << " -> " << int(out[i]);
                ++wrong;
            }
            // Adds each output scaled back to 16 bits minus its input, so the mean below shows any
            // bias.
            error += (out[i] - 128) * 256.0 - ramp[i];
        }
        // The mean error over the whole range is about zero (truncation gave -127.5).
        EXPECT_NEAR(error / static_cast<double>(ramp.size()), 0.0, 1.0);
    }
}
