/*
 * Tests the Ogg Vorbis converter from its command words through to the files it writes, reading
 * each file back page by page with ReadOggPages. Noise supplies audio that leaves the encoder
 * quickly. Each test opens, writes byte counts of 16-bit samples, switches or closes, and then
 * checks page flags, serials, granule positions or header fields. The last test swaps in a library
 * table whose block release reports failure, to show which error Close passes on when the disk
 * fills.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "encoders/converters.h"
#include "encoders/ogg_converter.h"
#include "encoders/vorbis_library.h"
#include "io/write_error.h"
#include "ogg_pages.h"
#include "settings/ini_file_perm.h"
#include "settings/registry_hive.h"
#include "test_support.h"

namespace {

// Noise compresses badly, so pages leave the encoder soon.
std::vector<int16_t> Noise(int frames, int channels) {
    // A linear congruential generator with a fixed seed: the top 16 bits, centred and divided by
    // 4, give quarter-scale noise that is identical on every run.
    std::vector<int16_t> s(static_cast<size_t>(frames * channels));
    uint32_t x = 12345;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768) / 4;
    }
    return s;
}

std::vector<OggPage> Pages(const std::string& path) {
    std::vector<OggPage> pages;
    // A file that is not a clean sequence of pages fails the test, with its path in the message.
    EXPECT_TRUE(ReadOggPages(ReadText(path), pages)) << path;
    return pages;
}

TEST(OggConverter, QualityAndManagedRates) {
    // OggQuality maps 0..255 onto 0..1, so 128 gives 128/255 = 0.50196. A nominal rate whose
    // minimum and maximum are equal is that same rate.
    EXPECT_EQ(OggQuality(0), 0.0f);
    EXPECT_EQ(OggQuality(255), 1.0f);
    EXPECT_NEAR(OggQuality(128), 0.50196f, 1e-5);
    EXPECT_EQ(OggNominalBitRate(98304, 196608), 184320);
    EXPECT_EQ(OggNominalBitRate(131072, 131072), 131072);
}

TEST(OggConverter, AnswersItsWords) {
    TConverters converters;
    std::string r;
    EXPECT_EQ(converters.Command("get exists ogg", r), 0);
    EXPECT_EQ(r, "1");
    // Behind the null converter and those of WACM and LMP3 that are present.
    int index = 1;
    for (const char* before : {"WACM", "LMP3"}) {
        converters.Command(std::string("get exists ") + before, r);
        index += r == "1" ? 1 : 0;
    }
    // The converter's place in the list depends on which earlier ones exist, so the index is
    // counted here rather than fixed.
    converters.Command("get " + std::to_string(index), r);
    EXPECT_EQ(r, "OGG");
    converters.Command("command OGG get extension", r);
    EXPECT_EQ(r, "ogg");
    converters.Command("command OGG get streaming", r);
    EXPECT_EQ(r, "1");
    converters.Command("command OGG get description", r);
    EXPECT_EQ(r, "Ogg Vorbis");
    converters.Command("command OGG get copyright", r);
    // rfind at position 0 matches the prefix only.
    EXPECT_EQ(r.rfind("Version 1.0; Using Ogg Vorbis Compression, see ", 0), 0u);
    EXPECT_NE(r.find(" / "), std::string::npos);
}

TEST(OggConverter, RefusesEightBitsAndCreatesNothing) {
    TempDir dir;
    TOggConverter c;
    c.setInputFormat({44100, 8, 2});
    // With 8 bits or an empty name, Open answers false and creates no file. A directory that does
    // not exist throws instead.
    EXPECT_FALSE(c.Open(dir.File("x.ogg"), 16384));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.ogg")));
    EXPECT_FALSE(c.Open("", 16384));
    c.setInputFormat({44100, 16, 2});
    EXPECT_THROW(c.Open(dir.File("missing/x.ogg"), 16384), EEngineError);
    c.Close();  // closed: nothing happens
    EXPECT_EQ(c.Flush(), 0);
    EXPECT_EQ(c.Write(Noise(10, 2).data(), 40), 0);
}

TEST(OggConverter, AnEncoderRefusalLeavesNoFile) {
    TempDir dir;
    TOggConverter c;
    // In managed mode the rates come from MinBitRate and MaxBitRate. The encoder refuses 1000, so
    // Open fails and nothing is left on disk.
    c.QualityMode = false;
    c.MinBitRate = c.MaxBitRate = 1000;  // far below any rate the encoder offers
    EXPECT_FALSE(c.Open(dir.File("r.ogg"), 16384));
    EXPECT_FALSE(std::filesystem::exists(dir.File("r.ogg")));
    EXPECT_FALSE(c.IsOpen());
}

TEST(OggConverter, AShortStreamHasHeadersOnPagesOfTheirOwnAndAnEndPage) {
    TempDir dir;
    TOggConverter c;
    ASSERT_TRUE(c.Open(dir.File("e.ogg"), 16384));
    const auto audio = Noise(16, 2);
    // 64 bytes are 16 stereo frames, far too few to fill a page, so Close has to put them out on
    // the final page.
    c.Write(audio.data(), 64);
    c.Close();
    const auto pages = Pages(dir.File("e.ogg"));
    ASSERT_GE(pages.size(), 2u);
    // Flag 2 marks the first page and flag 4 the last. The identification packet's body holds a
    // type byte and then the word vorbis.
    EXPECT_EQ(pages.front().flags & 2, 2);
    EXPECT_EQ(pages.front().body.compare(1, 6, "vorbis"), 0);
    EXPECT_EQ(pages.back().flags & 4, 4);
    // The headers fill pages of their own: the second page starts with the comment header.
    EXPECT_EQ(static_cast<uint8_t>(pages[1].body[0]), 3);
    // The comment header carries the ENCODER tag.
    EXPECT_NE(pages[1].body.find("ENCODER=Quillwave"), std::string::npos);
}

TEST(OggConverter, SwitchingMakesCompleteIndependentStreams) {
    TempDir dir;
    TOggConverter c;
    const auto audio = Noise(44100, 2);
    ASSERT_TRUE(c.Open(dir.File("1.ogg"), 16384));
    int written = 0;
    for (int i = 0; i < 5; ++i)
        written += c.Write(audio.data() + i * 17640, 35280);
    EXPECT_GT(written, 0);
    // Each switch finishes the open stream and starts a new one, with a serial of its own, in the
    // next file.
    ASSERT_TRUE(c.SwitchFile(dir.File("2.ogg")));
    c.Write(audio.data(), 35280);
    ASSERT_TRUE(c.SwitchFile(dir.File("3.ogg")));
    c.Write(audio.data(), 2);  // less than one frame: ignored, the stream goes on
    c.Write(audio.data(), 35280);
    c.Close();
    std::vector<uint32_t> serials;
    for (const char* name : {"1.ogg", "2.ogg", "3.ogg"}) {
        const auto pages = Pages(dir.File(name));
        // Every file must be a stream of its own: first page flagged 2, last page flagged 4, one
        // serial throughout, and granules counted from zero. That gives 8820 frames for the files
        // that got one full write.
        ASSERT_GE(pages.size(), 3u) << name;
        EXPECT_EQ(pages.front().flags & 2, 2) << name;
        EXPECT_EQ(pages.back().flags & 4, 4) << name;
        for (const auto& p : pages)
            EXPECT_EQ(p.serial, pages.front().serial) << name;
        serials.push_back(pages.front().serial);
        if (std::string(name) != "1.ogg") {
            EXPECT_EQ(pages.back().granule, 8820) << name;
        }
    }
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_NE(serials[1], serials[2]);
    EXPECT_EQ(Pages(dir.File("1.ogg")).back().granule, 44100);
}

TEST(OggConverter, ManagedModeWritesItsRatesIntoTheHeader) {
    TempDir dir;
    TOggConverter c;
    c.QualityMode = false;
    c.MinBitRate = c.MaxBitRate = 131072;
    ASSERT_TRUE(c.Open(dir.File("m.ogg"), 16384));
    const auto audio = Noise(16, 2);
    c.Write(audio.data(), 64);
    c.Close();
    const std::string id = Pages(dir.File("m.ogg")).front().body;
    // Reads four bytes little-endian; the top byte is widened first, so shifting it by 24 cannot
    // overflow an int.
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(id[at]) | static_cast<uint8_t>(id[at + 1]) << 8 |
                                     static_cast<uint8_t>(id[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(id[at + 3])) << 24);
    };
    EXPECT_EQ(le32(16), 131072u);  // maximum
    EXPECT_EQ(le32(20), 131072u);  // nominal
    EXPECT_EQ(le32(24), 131072u);  // minimum
}

TEST(OggConverter, SettingsKeysAndAFailedLoadKeepsEverything) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    {
        TIniFilePerm perm(path, "OGG");
        TOggConverter c;
        // Only Quality changes here, so every other key is saved at its default.
        c.Quality = 200;
        c.SaveSettings(perm);
        perm.Close();
    }
    EXPECT_EQ(ReadText(path),
              "[OGG]\nRate=44100\nChannels=2\nBPS=16\nQualityMode=1\nQuality=200\nMinBitRate=98304\n"
              "MaxBitRate=196608\n");
    // With Rate, MinBitRate and MaxBitRate absent, LoadSettings answers false and applies nothing,
    // not even the keys that are present: quality mode, quality 128 and the format all stay at
    // their defaults.
    WriteText(path, "[OGG]\nChannels=1\nBPS=16\nQualityMode=0\nQuality=3\n");
    TIniFilePerm perm(path, "OGG");
    TOggConverter c;
    EXPECT_FALSE(c.LoadSettings(perm));
    EXPECT_TRUE(c.QualityMode);
    EXPECT_EQ(c.Quality, 128);
    EXPECT_EQ(*c.getInputFormat(), (TSampleFormat{44100, 16, 2}));
}

TEST(OggConverter, AFormatChangeWhileOpenWaitsForTheNextFile) {
    TempDir dir;
    TOggConverter c;
    c.setInputFormat({44100, 16, 1});
    ASSERT_TRUE(c.Open(dir.File("mono.ogg"), 16384));
    // The new format waits for the next Open. The open stream stays mono, so 8820 bytes count as
    // 4410 frames in the last granule.
    c.setInputFormat({44100, 16, 2});
    const auto audio = Noise(4410, 1);
    c.Write(audio.data(), 8820);  // still mono: the open stream keeps its format
    c.Close();
    EXPECT_EQ(Pages(dir.File("mono.ogg")).back().granule, 4410);
}

}  // namespace

namespace {

// Holds the library's own release function, because the replacement lambda must not capture if it
// is to convert to a plain function pointer.
decltype(TVorbisLibrary::vorbis_block_clear) realBlockClear = nullptr;

// libvorbis as it is, except that releasing a block, which it still does, answers a failure.
const TVorbisLibrary* VorbisWhoseBlockClearFails() {
    // Built once, on the first call, from a copy of the real table; only vorbis_block_clear
    // differs.
    static TVorbisLibrary table = [] {
        TVorbisLibrary copy = *VorbisLibrary();
        realBlockClear = copy.vorbis_block_clear;
        copy.vorbis_block_clear = [](vorbis_block* block) {
            realBlockClear(block);
            return -1;
        };
        return copy;
    }();
    return &table;
}

}  // namespace

// The write that failed while finishing the stream is what Close reports, not the library's
// complaint about the stream it then released.
TEST(OggConverter, ClosingReportsTheFirstFailure) {
    ASSERT_NE(VorbisLibrary(), nullptr);
    TempDir dir;
    const std::string name = dir.File("f.ogg");
    // The converter takes its library table through this function instead of the default one.
    TOggConverter c(&VorbisWhoseBlockClearFails);
    ASSERT_TRUE(c.Open(name, 16384));
    const auto audio = Noise(44100, 2);
    // A whole second of noise is written so that finishing the stream in Close still has pages to
    // write.
    c.Write(audio.data(), static_cast<int>(audio.size() * 2));
    std::string thrown;
    {
        // The limit equals the current size, so the first byte Close writes fails with EFBIG.
        // Where no such limit can be set, the test is skipped. The limit ends with this block.
        TFileSizeLimit limit(std::filesystem::file_size(name));  // not a byte more
        if (!limit.Active())
            GTEST_SKIP() << "no file size limit here";
        try {
            c.Close();
        } catch (const std::exception& e) {
            thrown = e.what();
        }
    }
    // The message must be that of the write error, and the converter must be closed even though
    // Close threw.
    EXPECT_EQ(thrown, WriteErrorText(name, EFBIG));
    EXPECT_FALSE(c.IsOpen());
}
