// The FLAC converter's Write allocates nothing of its own, whatever the width and the pieces; what
// libFLAC does inside itself is C's and not counted. A program of its own: it replaces the
// allocation functions to count them.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_counter.h"
#include "encoders/flac_converter.h"
#include "test_support.h"

namespace {

TEST(FlacConverterWrite, AllocatesNothing) {
    TempDir dir;
    for (const TSampleFormat format :
         {TSampleFormat{44100, 16, 2}, TSampleFormat{48000, 24, 2}, TSampleFormat{8000, 8, 1}}) {
        SCOPED_TRACE(std::to_string(format.BitsPerSample) + " bits");
        TFlacConverter c;
        c.setInputFormat(format);
        c.Verify = true;
        ASSERT_TRUE(c.Open(dir.File("a.flac"), 16384));
        std::vector<int16_t> samples(8192);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i * 2654435761u) >> 20);
        // The first frame gives the file its name; the audio path is what follows.
        for (int i = 0; i < 4; ++i)
            c.Write(samples.data(), 16384);
        StartCountingAllocations();
        for (int bytes : {16384, 6, 997 * 6, 16384, 12, 16384, 16384, 16384, 16384, 16384})
            c.Write(samples.data(), bytes);
        EXPECT_EQ(StopCountingAllocations(), 0);
        c.Close();
    }
}

}  // namespace
