// Recording time left on the output's file system, and what the safety stop keeps free.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/disk_forecast.h"
#include "os/free_space.h"
#include "test_support.h"

namespace {

// Notes a recording at bytesPerSecond from fromMs to toMs, every 100 ms, starting at bytes.
int64_t Record(TDiskForecast& f, int64_t fromMs, int64_t toMs, int64_t bytesPerSecond, int64_t bytes) {
    for (int64_t ms = fromMs; ms <= toMs; ms += 100)
        f.Note(ms, bytes + (ms - fromMs) * bytesPerSecond / 1000);
    return bytes + (toMs - fromMs) * bytesPerSecond / 1000;
}

TEST(DiskForecast, NotKnownBeforeASecondOfAudio) {
    TDiskForecast f;
    EXPECT_EQ(f.TimeLeftMs(1 << 30), -1);
    Record(f, 0, 900, 192000, 0);
    EXPECT_EQ(f.BytesPerSecond(), 0.0);
    EXPECT_EQ(f.TimeLeftMs(1 << 30), -1);
    EXPECT_EQ(f.ReserveBytes(), 2 * 1024 * 1024);
}

TEST(DiskForecast, ReserveIsTheLargerOfTwoMebibytesAndFifteenSeconds) {
    struct {
        int64_t bytesPerSecond;
        int64_t reserve;
    } cases[] = {
        {192000, 15 * 192000},     // uncompressed 48 kHz stereo: 2.88 MB
        {16000, 2 * 1024 * 1024},  // a compressed format
        {0, 2 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        TDiskForecast f;
        Record(f, 0, 20000, c.bytesPerSecond, 0);
        EXPECT_EQ(f.ReserveBytes(), c.reserve) << c.bytesPerSecond;
    }
}

TEST(DiskForecast, TimeLeftIsWhatFitsBeyondTheReserveAtTheRecentRate) {
    TDiskForecast f;
    const int64_t bytes = Record(f, 0, 30000, 192000, 0);
    EXPECT_EQ(f.TimeLeftMs(15 * 192000 + 600 * 192000), 600000);
    EXPECT_EQ(f.TimeLeftMs(15 * 192000), 0);
    EXPECT_EQ(f.TimeLeftMs(1000), 0);
    EXPECT_EQ(f.TimeLeftMs(-1), -1);  // the free space could not be found out
    // The rate follows what the output does lately, not since the start.
    Record(f, 30000, 60000, 24000, bytes);
    EXPECT_NEAR(f.BytesPerSecond(), 24000.0, 1.0);
    EXPECT_NEAR(static_cast<double>(f.TimeLeftMs(2 * 1024 * 1024 + 24000 * 60)), 60000.0, 10.0);
}

TEST(FileSystemSpace, AnOrdinaryFolderHasFreeSpaceAndNoFileSizeLimit) {
    TempDir dir;
    const TFileSystemSpace space = FileSystemSpaceFor(dir.File("not/yet/a.wav"));
    EXPECT_GT(space.freeBytes, 0);
    EXPECT_EQ(space.largestFile, 0);
    EXPECT_EQ(FileSystemSpaceFor("").freeBytes, -1);
}

}  // namespace
