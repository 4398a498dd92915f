// The WAVE converter: file layout per codec, the carried-over tail, cuts, RF64, settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "encoders/acm/acm_manager.h"
#include "encoders/acm_converter.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"
#include "test_support.h"

namespace {

// Copies four bytes into a uint32_t, so the value comes out in host byte order; nothing checks
// bounds, so the caller must keep at + 4 within the string.
uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// The chunk ids and sizes of a RIFF file, in order, and where each body starts.
struct TChunkInfo {
    // The four-character chunk id as it stands in the file.
    std::string id;
    // The size from the chunk header, which does not count the pad byte after an odd-sized body.
    uint32_t size;
    // Offset of the chunk body, just past its 8-byte header.
    size_t body;
};

std::vector<TChunkInfo> Chunks(const std::string& file) {
    std::vector<TChunkInfo> chunks;
    // Starts at 12 to skip the RIFF id, its size and the form type, and stops once fewer than 8
    // bytes are left for a header.
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = U32(file, at + 4);
        chunks.push_back({file.substr(at, 4), size, at + 8});
        // Steps over the header, the body and the pad byte that follows an odd size; a chunk of
        // size 17 moves the offset on by 8 + 17 + 1 = 26.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Builds interleaved 16-bit frames in which channel 0 is a 1000 Hz sine and every other channel a
// 1500 Hz sine, at amplitude 16384, half of full scale.
std::vector<int16_t> Tone(int frames, int channels, int rate) {
    std::vector<int16_t> s(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double f = c == 0 ? 1000.0 : 1500.0;
            s[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * f * i / rate)));
        }
    }
    return s;
}

// Lists the formats with the given tag that can be reached from 16-bit PCM at this rate and
// channel count, and takes the last one; an empty list is recorded as a non-fatal failure and a
// default format comes back, so the test goes on.
TAcmFormat Offered(uint32_t rate, uint16_t channels, uint16_t tag) {
    const auto formats = AcmEnumFormats(PcmAcmFormat(rate, 16, channels), tag);
    EXPECT_FALSE(formats.empty());
    return formats.empty() ? TAcmFormat{} : formats.back();
}

// Zeroes the whole output format buffer before copying in dest, so no byte of an earlier and
// longer format is left past the end of the new one.
void Choose(TACMConverter& c, int rate, int channels, const TAcmFormat& dest) {
    c.setInputFormat({rate, 16, channels});
    std::memset(c.OutputWaveFormat(), 0, static_cast<size_t>(c.MaxFormatSize()));
    dest.ToBytes(c.OutputWaveFormat());
}

// Writes the samples in pieces of the given frame counts, round and round.
void WriteInPieces(TACMConverter& c, const std::vector<int16_t>& s, int channels, std::vector<int> pieces) {
    size_t at = 0;
    for (size_t k = 0; at < s.size(); ++k) {
        // Piece sizes are frame counts, taken in turn through k % pieces.size() and cut short at
        // the end of the samples; with pieces {1, 700} in stereo the writes hold 2, 1400, 2, ...
        // samples.
        const size_t n = std::min(s.size() - at, static_cast<size_t>(pieces[k % pieces.size()] * channels));
        // Write takes a byte count, two bytes per 16-bit sample.
        c.Write(s.data() + at, static_cast<int>(n * 2));
        at += n;
    }
}

TEST(AcmConverter, IdentityAndDefaults) {
    TACMConverter c;
    std::string result;
    struct Case {
        const char* word;
        const char* answer;
    } cases[] = {{"description", "Windows ACM"},
                 {"extension", "wav"},
                 {"id", "WACM"},
                 {"copyright", "Version 1.0"},
                 {"streaming", "0"}};
    for (const Case& k : cases) {
        EXPECT_EQ(c.Command(std::string("get ") + k.word, result), 0);
        EXPECT_EQ(result, k.answer);
    }
    // A fresh converter reports itself available and defaults to 44100 Hz, 16-bit stereo input
    // with a matching PCM output format.
    EXPECT_TRUE(c.IsAvailable());
    EXPECT_EQ(*c.getInputFormat(), (TSampleFormat{44100, 16, 2}));
    TAcmFormat out;
    ASSERT_TRUE(TAcmFormat::FromBytes(c.OutputWaveFormat(), c.MaxFormatSize(), out));
    EXPECT_EQ(out, PcmAcmFormat(44100, 16, 2));
    EXPECT_EQ(c.MaxFormatSize(), AcmMaxFormatSize());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.InputWaveFormat()), 18),
              std::string("\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00\x00\x00", 18));
    // Closed: nothing to write, close or flush.
    EXPECT_EQ(c.Write(nullptr, 0), 0);
    EXPECT_EQ(c.Flush(), 0);
    c.Close();
}

// For each codec, at 8000 Hz mono, checks the chunk order, the size and bytes of the fmt chunk,
// the fact count, the data size and the RIFF size.
TEST(AcmConverter, EachCodecGetsItsFormatAndFactChunks) {
    TempDir dir;
    struct Case {
        uint16_t tag;
        uint32_t fmtSize;
        bool fact;
    } cases[] = {{kWaveFormatPcm, 16, false},    {kWaveFormatALaw, 18, true},
                 {kWaveFormatMuLaw, 18, true},   {kWaveFormatImaAdpcm, 20, true},
                 {kWaveFormatMsAdpcm, 50, true}, {kWaveFormatGsm610, 20, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(AcmFormatTagName(k.tag));
        TACMConverter c;
        const TAcmFormat dest = Offered(8000, 1, k.tag);
        Choose(c, 8000, 1, dest);
        const std::string path = dir.File("f.wav");
        ASSERT_TRUE(c.Open(path, 16384));
        // 3001 frames is not a multiple of the usual block lengths, so for block codecs the last
        // block is only partly filled.
        const auto s = Tone(3001, 1, 8000);
        WriteInPieces(c, s, 1, {3001});
        c.Close();
        const std::string file = ReadText(path);
        const auto chunks = Chunks(file);
        std::vector<std::string> ids;
        ids.reserve(chunks.size());
        for (const auto& chunk : chunks)
            ids.push_back(chunk.id);
        const std::vector<std::string> expected =
            k.fact ? std::vector<std::string>{"JUNK", "fmt ", "fact", "LIST", "data"}
                   : std::vector<std::string>{"JUNK", "fmt ", "LIST", "data"};
        EXPECT_EQ(ids, expected);
        // chunks[1] is the fmt chunk, because JUNK always comes first in the expected order.
        EXPECT_EQ(chunks[1].size, k.fmtSize);
        uint8_t bytes[kAcmMaxFormatSize];
        dest.ToBytes(bytes);
        EXPECT_EQ(file.compare(chunks[1].body, k.fmtSize, reinterpret_cast<char*>(bytes), k.fmtSize), 0);
        if (k.fact) {
            // The fact chunk holds the true frame count, 3001, not the count rounded up to whole
            // blocks.
            EXPECT_EQ(U32(file, chunks[2].body), 3001u);
        }
        const int frames = AcmFindCodec(k.tag)->FramesPerBlock(dest);
        // Rounds up to whole blocks; at 1000 frames per block, (3001 + 999) / 1000 gives 4 blocks,
        // the last of them partly filled.
        const uint32_t blocks = (3001 + frames - 1) / frames;
        EXPECT_EQ(chunks.back().size, blocks * dest.BlockAlign);
        // The RIFF size field covers everything after its own 8-byte header.
        EXPECT_EQ(U32(file, 4), file.size() - 8);
    }
}

// The same audio written in one piece and in uneven pieces (one frame, 4096 frames and other
// counts) must give byte-identical files, which shows that partial blocks carry over between
// writes.
TEST(AcmConverter, NoSampleIsLostWhateverTheWriteSizes) {
    TempDir dir;
    for (uint16_t tag : {kWaveFormatImaAdpcm, kWaveFormatMsAdpcm, kWaveFormatPcm}) {
        SCOPED_TRACE(AcmFormatTagName(tag));
        const TAcmFormat dest = Offered(22050, 2, tag);
        const auto s = Tone(12345, 2, 22050);
        std::string files[2];
        const std::vector<int> pieces[2] = {{12345}, {1, 700, 33, 4096, 1017, 5}};
        for (int k = 0; k < 2; ++k) {
            TACMConverter c;
            Choose(c, 22050, 2, dest);
            const std::string path = dir.File("p" + std::to_string(k) + ".wav");
            ASSERT_TRUE(c.Open(path, 16384));
            WriteInPieces(c, s, 2, pieces[k]);
            c.Close();
            files[k] = ReadText(path);
        }
        EXPECT_TRUE(files[0] == files[1]);
    }
}

TEST(AcmConverter, ACutSplitsTheSamplesBetweenTheFiles) {
    TempDir dir;
    for (uint16_t tag : {kWaveFormatPcm, kWaveFormatImaAdpcm, kWaveFormatGsm610}) {
        SCOPED_TRACE(AcmFormatTagName(tag));
        TACMConverter c;
        Choose(c, 8000, 1, Offered(8000, 1, tag));
        const auto s = Tone(10000, 1, 8000);
        ASSERT_TRUE(c.Open(dir.File("a.wav"), 16384));
        // The first 3333 frames go to a.wav; SwitchFile sends the remaining 6667 frames to b.wav.
        c.Write(s.data(), 2 * 3333);
        ASSERT_TRUE(c.SwitchFile(dir.File("b.wav")));
        c.Write(s.data() + 3333, 2 * (10000 - 3333));
        c.Close();
        const std::string a = ReadText(dir.File("a.wav"));
        const std::string b = ReadText(dir.File("b.wav"));
        EXPECT_EQ(U32(a, 4), a.size() - 8);
        EXPECT_EQ(U32(b, 4), b.size() - 8);
        const auto decodedA = JudgeDecode("sox", dir.File("a.wav"));
        const auto decodedB = JudgeDecode("sox", dir.File("b.wav"));
        // Decoders may return padding from a last partial block, so only a lower bound is asserted
        // here.
        ASSERT_GE(decodedA.size(), 3333u);
        ASSERT_GE(decodedB.size(), 10000u - 3333u);
        if (tag == kWaveFormatPcm) {
            EXPECT_TRUE(std::equal(s.begin(), s.begin() + 3333, decodedA.begin()));
            EXPECT_TRUE(std::equal(s.begin() + 3333, s.end(), decodedB.begin()));
        } else {
            // For compressed files the split is checked through the fact chunk, chunks[2], whose
            // frame counts must add up to 10000.
            EXPECT_EQ(U32(a, Chunks(a)[2].body), 3333u);
            EXPECT_EQ(U32(b, Chunks(b)[2].body), 10000u - 3333u);
        }
    }
}

TEST(AcmConverter, ALongRecordingBecomesRf64AndStaysReadable) {
    TempDir dir;
    for (uint16_t tag : {kWaveFormatPcm, kWaveFormatImaAdpcm}) {
        SCOPED_TRACE(AcmFormatTagName(tag));
        TACMConverter c;
        const TAcmFormat dest = Offered(11025, 1, tag);
        Choose(c, 11025, 1, dest);
        // A 6000-byte limit is well below the 40000 bytes of 16-bit PCM in 20000 mono frames, so
        // the file has to switch to RF64.
        c.SetSizeLimit(6000);
        const std::string path = dir.File("long.wav");
        ASSERT_TRUE(c.Open(path, 16384));
        const auto s = Tone(20000, 1, 11025);
        WriteInPieces(c, s, 1, {4096});
        c.Close();
        const std::string file = ReadText(path);
        EXPECT_EQ(file.substr(0, 4), "RF64");
        EXPECT_EQ(file.substr(12, 4), "ds64");
        uint64_t sampleCount = 0;
        // The ds64 body starts at byte 20; after the 64-bit RIFF size and data size comes the
        // 64-bit sample count at byte 36.
        std::memcpy(&sampleCount, file.data() + 36, 8);
        EXPECT_EQ(sampleCount, 20000u);
        for (const char* judge : {"sox", "ffmpeg"}) {
            const auto decoded = JudgeDecode(judge, path);
            EXPECT_GE(decoded.size(), 20000u) << judge;
            // Allows less than one extra block, since the last partial block can decode with
            // padding frames.
            EXPECT_LT(decoded.size(), 20000u + static_cast<size_t>(AcmFindCodec(tag)->FramesPerBlock(dest)));
            if (tag == kWaveFormatPcm) {
                EXPECT_TRUE(std::equal(s.begin(), s.end(), decoded.begin())) << judge;
            }
        }
    }
}

TEST(AcmConverter, DestinationsThatDoNotFitTheInputAreRefusedWithoutAFile) {
    TempDir dir;
    TACMConverter c;
    // Chosen for 22050 Hz, recorded at 44100 Hz.
    Choose(c, 22050, 2, Offered(22050, 2, kWaveFormatImaAdpcm));
    // The input is changed after the format was chosen for 22050 Hz, so the rates no longer match.
    c.setInputFormat({44100, 16, 2});
    EXPECT_FALSE(c.Open(dir.File("rate.wav"), 16384));
    EXPECT_FALSE(std::filesystem::exists(dir.File("rate.wav")));
    // Damaged bytes.
    Choose(c, 8000, 1, Offered(8000, 1, kWaveFormatMsAdpcm));
    // Flips one bit inside the chosen format bytes, so the stored format no longer matches one the
    // codec offers.
    c.OutputWaveFormat()[30] ^= 0x40;
    EXPECT_FALSE(c.Open(dir.File("damaged.wav"), 16384));
    EXPECT_FALSE(std::filesystem::exists(dir.File("damaged.wav")));
    // The engine's samples are 16-bit whatever the settings say.
    Choose(c, 8000, 1, Offered(8000, 1, kWaveFormatPcm));
    c.setInputFormat({8000, 8, 1});
    EXPECT_FALSE(c.Open(dir.File("eight.wav"), 16384));
    // No folder for the file: the system's reason.
    Choose(c, 8000, 1, Offered(8000, 1, kWaveFormatPcm));
    EXPECT_THROW(c.Open(dir.File("missing/x.wav"), 16384), EEngineError);
    // After a failed Open nothing is open, so Write accepts no bytes.
    EXPECT_EQ(c.Write(nullptr, 4), 0);
}

TEST(AcmConverter, AFailedSwitchLeavesItClosedAndQuiet) {
    TempDir dir;
    TACMConverter c;
    ASSERT_TRUE(c.Open(dir.File("a.wav"), 16384));
    const auto s = Tone(1000, 2, 44100);
    // 4000 bytes are 1000 stereo frames of 16-bit samples.
    EXPECT_EQ(c.Write(s.data(), 4000), 4000);
    EXPECT_THROW(c.SwitchFile(dir.File("missing/b.wav")), EEngineError);
    EXPECT_FALSE(c.IsOpen());
    EXPECT_EQ(c.Write(s.data(), 4000), 0);
    c.Close();
    // a.wav keeps the 1000 frames written before the failed switch, which decode as 2000 samples.
    EXPECT_EQ(JudgeDecode("sox", dir.File("a.wav")).size(), 2000u);
}

TEST(AcmConverter, AFullDiskIsReportedInAPlainSentence) {
    TACMConverter c;
    EXPECT_THROW(
        {
            if (c.Open("/dev/full", 16384)) {
                const auto s = Tone(44100, 2, 44100);
                c.Write(s.data(), static_cast<int>(s.size() * 2));
                c.Close();
            }
        },
        EEngineError);
    EXPECT_FALSE(c.IsOpen());
}

TEST(AcmConverter, SettingsRoundTripAndRefuseWhatDoesNotFit) {
    TempDir dir;
    RegistryHive hive(dir.File("registry.reg"));
    const TAcmFormat ima = Offered(22050, 1, kWaveFormatImaAdpcm);
    {
        TACMConverter c;
        Choose(c, 22050, 1, ima);
        TRegistryPerm perm(hive, "\\Test\\Good");
        ASSERT_TRUE(c.SaveSettings(perm));
        // 18 is the stored size of the input format, and 20 the size of the IMA ADPCM format, the
        // same as its fmt chunk above.
        EXPECT_EQ(perm.ReadInteger("InSize", 0), 18);
        EXPECT_EQ(perm.ReadInteger("OutSize", 0), 20);
    }
    TACMConverter c;
    {
        TRegistryPerm perm(hive, "\\Test\\Good");
        ASSERT_TRUE(c.LoadSettings(perm));
    }
    EXPECT_EQ(*c.getInputFormat(), (TSampleFormat{22050, 16, 1}));
    TAcmFormat loaded;
    ASSERT_TRUE(TAcmFormat::FromBytes(c.OutputWaveFormat(), c.MaxFormatSize(), loaded));
    EXPECT_EQ(loaded, ima);

    struct Bad {
        const char* what;
        const char* key;
        int32_t value;
    } bad[] = {{"OutSize above the largest format", "OutSize", 51},
               {"negative OutSize", "OutSize", -2},
               {"InSize not 18", "InSize", 20},
               {"OutSize not the stored size", "OutSize", 30}};
    // Each case first saves the settings of a default converter, then spoils one key; LoadSettings
    // must refuse the whole set and leave c with the 22050 Hz mono IMA ADPCM settings it loaded
    // before, so nothing is taken in part.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        {
            TACMConverter other;
            TRegistryPerm perm(hive, "\\Test\\Bad");
            other.SaveSettings(perm);
            perm.WriteInteger(b.key, b.value);
        }
        TRegistryPerm perm(hive, "\\Test\\Bad");
        EXPECT_FALSE(c.LoadSettings(perm));
        EXPECT_EQ(*c.getInputFormat(), (TSampleFormat{22050, 16, 1}));
        ASSERT_TRUE(TAcmFormat::FromBytes(c.OutputWaveFormat(), c.MaxFormatSize(), loaded));
        EXPECT_EQ(loaded, ima);
    }
}

}  // namespace
