// The Opus converter's Write allocates nothing of its own, whatever the width and the pieces; what
// libopusenc does inside itself is C's and not counted. A program of its own: it replaces the
// allocation functions to count them.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_counter.h"
#include "encoders/opus_converter.h"
#include "test_support.h"

namespace {

TEST(OpusConverterWrite, AllocatesNothing) {
    TempDir dir;
    for (const TSampleFormat format :
         {TSampleFormat{48000, 16, 2}, TSampleFormat{44100, 16, 1}, TSampleFormat{8000, 8, 1}}) {
        SCOPED_TRACE(std::to_string(format.Rate) + " Hz, " + std::to_string(format.BitsPerSample) + " bits");
        TOpusConverter c;
        c.setInputFormat(format);
        ASSERT_TRUE(c.Open(dir.File("a.opus"), 16384));
        std::vector<int16_t> samples(8192);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i * 2654435761u) >> 20);
        // The first audio page gives the file its name; the audio path is what follows.
        for (int i = 0; i < 12; ++i)
            c.Write(samples.data(), 16384);
        StartCountingAllocations();
        for (int bytes : {16384, 4, 997 * 4, 16384, 12, 16384, 16384, 16384, 16384, 16384, 16384, 16384})
            c.Write(samples.data(), bytes);
        EXPECT_EQ(StopCountingAllocations(), 0);
        c.Close();
    }
}

}  // namespace
