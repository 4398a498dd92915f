// The RIFF writer: chunk layout, sizes that are current while the file grows, RF64, write errors.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "io/riff_writer.h"
#include "test_support.h"

namespace {

uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

uint64_t U64(const std::string& s, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, s.data() + at, 8);
    return v;
}

const char kPcmMono8k[16] = {1, 0, 1, 0, 0x40, 0x1f, 0, 0, static_cast<char>(0x80), 0x3e, 0, 0, 2, 0, 16, 0};
const char kPcmStereo44k[16] = {
    1, 0, 2, 0, 0x44, static_cast<char>(0xac), 0, 0, 0x10, static_cast<char>(0xb1), 2, 0, 4, 0, 16, 0};

// A mono 8 kHz 16-bit WAVE file of frames samples (a ramp) through the writer.
std::vector<int16_t> WritePcm(TRiffWriter& w, int frames) {
    w.CreateRiff("WAVE");
    w.CreateChunk("fmt ");
    w.Write(kPcmMono8k, 16);
    w.Ascend();
    w.CreateChunk("data");
    std::vector<int16_t> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] = static_cast<int16_t>(i * 7);
    for (int i = 0; i < frames; i += 100)
        w.Write(samples.data() + i, static_cast<size_t>(std::min(100, frames - i)) * 2);
    return samples;
}

TEST(RiffWriter, ChunksGetTheirSizesAndOddOnesAPadByte) {
    TempDir dir;
    const std::string path = dir.File("a.riff");
    TRiffWriter w;
    ASSERT_TRUE(w.Open(path));
    w.CreateRiff("TEST");
    w.CreateChunk("odd ");
    w.Write("abc", 3);
    w.Ascend();
    w.CreateChunk("even");
    w.Write("wxyz", 4);
    w.Close();
    EXPECT_FALSE(w.IsOpen());
    const std::string junk = "JUNK" + std::string("\x1c\0\0\0", 4) + std::string(28, '\0');
    const std::string expected = "RIFF" + std::string("\x40\0\0\0", 4) + "TEST" + junk + "odd " +
                                 std::string("\3\0\0\0", 4) + "abc" + std::string(1, '\0') + "even" +
                                 std::string("\4\0\0\0", 4) + "wxyz";
    EXPECT_EQ(ReadText(path), expected);
    w.Close();  // closing twice does nothing
}

TEST(RiffWriter, SizesOnDiskFollowTheFileWhileItGrows) {
    TempDir dir;
    const std::string path = dir.File("live.wav");
    TRiffWriter w;
    ASSERT_TRUE(w.Open(path));
    w.SetSyncBytes(1000);
    WritePcm(w, 5000);
    // Everything up to the last sync is on disk with sizes that describe it.
    const std::string live = ReadText(path);
    ASSERT_GE(live.size(), 10000u - 1000u);
    EXPECT_EQ(U32(live, 4), live.size() - 8);
    EXPECT_EQ(U32(live, 76), live.size() - 80);
    w.Sync();
    EXPECT_EQ(ReadText(path).size(), 80u + 10000u);
    EXPECT_EQ(U32(ReadText(path), 76), 10000u);
    w.Abandon();
    EXPECT_EQ(JudgeDecode("sox", path).size(), 5000u);
}

TEST(RiffWriter, AFilePastTheSizeLimitBecomesRf64) {
    TempDir dir;
    for (int frames : {3000, 20000}) {
        SCOPED_TRACE(frames);
        const std::string path = dir.File("big.wav");
        TRiffWriter w;
        ASSERT_TRUE(w.Open(path));
        w.SetSizeLimit(10000);
        const std::vector<int16_t> samples = WritePcm(w, frames);
        w.Write("\x01", 1);  // an odd data chunk gets its pad byte in RF64 too
        EXPECT_EQ(w.IsRf64(), frames > 5000);
        w.Close();
        const std::string file = ReadText(path);
        if (frames > 5000) {
            EXPECT_EQ(file.substr(0, 4), "RF64");
            EXPECT_EQ(U32(file, 4), 0xFFFFFFFFu);
            EXPECT_EQ(file.substr(12, 8), std::string("ds64\x1c\0\0\0", 8));
            EXPECT_EQ(U64(file, 20), file.size() - 8);
            EXPECT_EQ(U64(file, 28), static_cast<uint64_t>(frames) * 2 + 1);
            EXPECT_EQ(U32(file, 76), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(file.substr(0, 4), "RIFF");
            EXPECT_EQ(file.substr(12, 4), "JUNK");
        }
        EXPECT_EQ(file.size() % 2, 0u);
        for (const char* judge : {"sox", "ffmpeg"}) {
            const std::vector<int16_t> decoded = JudgeDecode(judge, path);
            ASSERT_GE(decoded.size(), samples.size()) << judge;
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), decoded.begin())) << judge;
        }
    }
}

TEST(RiffWriter, FailedWritesThrowTheSentenceAndCloseTheFile) {
    TRiffWriter w;
    ASSERT_TRUE(w.Open("/dev/full", 4096));
    w.CreateRiff("WAVE");
    w.CreateChunk("data");
    const std::vector<char> block(8192);
    try {
        w.Write(block.data(), block.size());
        FAIL() << "no error";
    } catch (const EEngineError& e) {
        EXPECT_STREQ(e.what(), "Could not write to \"/dev/full\": No space left on device.");
    }
    EXPECT_FALSE(w.IsOpen());
    w.Write(block.data(), 10);  // a closed writer takes nothing and says nothing
    w.Close();

    TRiffWriter late;
    ASSERT_TRUE(late.Open("/dev/full"));
    late.CreateRiff("WAVE");
    EXPECT_THROW(late.Close(), EEngineError);
    EXPECT_FALSE(late.IsOpen());
    EXPECT_FALSE(late.Open("/nonexistent-folder/a.wav"));
}

}  // namespace

// A disk that fills up in the middle of a block: the sizes in the file describe the whole sample
// frames that reached it, and the file holds nothing beyond them.
TEST(RiffWriter, AFullDiskLeavesSizesThatMatchWhatIsOnIt) {
    TempDir dir;
    const std::string path = dir.File("full.wav");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 80 + 1000 * 4 + 3;  // ends inside a frame of 16-bit stereo
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool failed = false;
    {
        TRiffWriter w;
        EXPECT_TRUE(w.Open(path, 4096));
        w.SetDataUnit(4);
        w.CreateRiff("WAVE");
        w.CreateChunk("fmt ");
        w.Write(kPcmStereo44k, 16);
        w.Ascend();
        w.CreateChunk("data");
        const std::vector<char> block(1000, 1);
        try {
            for (int i = 0; i < 20; ++i)
                w.Write(block.data(), block.size());
        } catch (const EEngineError&) {
            failed = true;
        }
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed);
    const std::string file = ReadText(path);
    EXPECT_EQ(file.size(), 80u + 1000 * 4);
    EXPECT_EQ(U32(file, 4), file.size() - 8);
    EXPECT_EQ(U32(file, 76), 1000u * 4);
    EXPECT_EQ(JudgeDecode("sox", path).size(), 2000u);
}

// The last data can meet the full disk only when the file is closed: it is still cut to what
// reached the disk, not counted by the size its closed chunk was given.
TEST(RiffWriter, AFullDiskAtTheCloseLeavesSizesThatMatchWhatIsOnIt) {
    TempDir dir;
    const std::string path = dir.File("closed.wav");
    bool failed = false;
    {
        TFileSizeLimit limit(80 + 1000 * 2 + 3);
        ASSERT_TRUE(limit.Active());
        TRiffWriter w;
        ASSERT_TRUE(w.Open(path, 65536));
        w.SetDataUnit(4);
        w.SetSyncBytes(UINT64_MAX);
        w.CreateRiff("WAVE");
        w.CreateChunk("fmt ");
        w.Write(kPcmStereo44k, 16);
        w.Ascend();
        w.CreateChunk("data");
        const std::vector<char> block(1000, 1);
        for (int i = 0; i < 4; ++i)
            w.Write(block.data(), block.size());  // the first goes to the disk at once, the rest wait
        try {
            w.Close();
        } catch (const EEngineError&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    const std::string file = ReadText(path);
    EXPECT_EQ(file.size(), 80u + 1000 * 2);
    EXPECT_EQ(U32(file, 4), file.size() - 8);
    EXPECT_EQ(U32(file, 76), 1000u * 2);
    EXPECT_EQ(JudgeDecode("sox", path).size(), 1000u);
}

// The frame count shrinks with the data that reached a full disk, also where count times bytes
// passes 64 bits (a compressed file of a few GiB): here about 2^62 frames over 4000 bytes.
TEST(RiffWriter, AFullDiskScalesAHugeFrameCountWithoutOverflow) {
    TempDir dir;
    const std::string path = dir.File("huge.wav");
    constexpr uint64_t kFramesPerByte = uint64_t{1} << 50;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 92 + 4000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool failed = false;
    {
        TRiffWriter w;
        // Blocks as large as the buffer go straight to the file, so a failed one is not counted.
        EXPECT_TRUE(w.Open(path, 1000));
        w.CreateRiff("WAVE");
        w.CreateChunk("fmt ");
        w.Write(kPcmMono8k, 16);
        w.Ascend();
        w.CreateChunk("fact");
        w.Write("\0\0\0\0", 4);
        w.MarkSampleCountField();
        w.Ascend();
        w.CreateChunk("data");
        const std::vector<char> block(1000, 1);
        try {
            for (uint64_t i = 0; i < 20; ++i) {
                w.SetSampleCount(kFramesPerByte * i * block.size());
                w.Write(block.data(), block.size());
            }
        } catch (const EEngineError&) {
            failed = true;
        }
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(failed);
    const std::string file = ReadText(path);
    ASSERT_EQ(file.substr(0, 4), "RF64");
    ASSERT_EQ(file.substr(12, 4), "ds64");
    const uint64_t dataBytes = U64(file, 28);
    EXPECT_GT(dataBytes, 0u);
    EXPECT_EQ(U64(file, 36), kFramesPerByte * dataBytes);
}
