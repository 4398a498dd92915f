// The APE encoder allocates nothing once started: AddData encodes and writes whole frames out of
// the memory Start set aside. A program of its own: it replaces the allocation functions to count them.
#include <gtest/gtest.h>

#include <filesystem>

#include <vector>

#include "alloc_counter.h"
#include "ape_signals.h"
#include "compressor.h"
#include "test_support.h"

namespace {

TEST(ApeAddData, AllocatesNothingAfterStart) {
    TempDir dir;
    for (int level : {1000, 2000, 4000}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(level) + ", " + std::to_string(channels) + " channels");
            const int frame = level >= 4000 ? 294912 : 73728;
            const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, 2 * frame + 999, channels, 16);
            macdll::TApeCompressor c;
            const MacWaveFormat w{1,
                                  static_cast<uint16_t>(channels),
                                  44100,
                                  44100u * 2 * channels,
                                  static_cast<uint16_t>(2 * channels),
                                  16,
                                  0};
            std::filesystem::remove(dir.File("a.ape"));  // the library never replaces a file
            ASSERT_EQ(c.Start(dir.File("a.ape").c_str(), &w, -1, level, nullptr, -1), MAC_OK);
            StartCountingAllocations();
            int result = MAC_OK;
            for (size_t done = 0, piece = 1; done < pcm.size() && result == MAC_OK; done += piece) {
                piece = std::min(pcm.size() - done, 1 + (done * 7919) % 40000);
                result = c.AddData(pcm.data() + done, static_cast<int>(piece));
            }
            const long allocated = StopCountingAllocations();
            EXPECT_EQ(result, MAC_OK);
            EXPECT_EQ(allocated, 0);
            EXPECT_EQ(c.Finish(nullptr, 0), MAC_OK);
        }
    }
}

}  // namespace
