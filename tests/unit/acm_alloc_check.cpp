// The WAVE converter's Write allocates nothing, for any codec. A program of its own: it replaces the
// allocation functions to count them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alloc_counter.h"
#include "encoders/acm/acm_manager.h"
#include "encoders/acm_converter.h"
#include "test_support.h"

namespace {

TEST(AcmConverterWrite, AllocatesNothingForAnyCodec) {
    TempDir dir;
    for (uint16_t channels : {1, 2}) {
        const TAcmFormat source = PcmAcmFormat(8000, 16, channels);
        for (const TAcmFormat& dest : AcmEnumFormats(source)) {
            SCOPED_TRACE(AcmFormatTagName(dest.FormatTag) + " " + AcmFormatDetails(dest));
            TACMConverter c;
            c.setInputFormat({8000, 16, channels});
            dest.ToBytes(c.OutputWaveFormat());
            // Small enough that the recording turns into RF64 on the way.
            c.SetSizeLimit(20000);
            ASSERT_TRUE(c.Open(dir.File("a.wav"), 16384));
            std::vector<int16_t> samples(8192);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] =
                    static_cast<int16_t>(std::lround(10000 * std::sin(0.3 * static_cast<double>(i))));
            StartCountingAllocations();
            for (int bytes : {16384, 2 * channels, 998 * channels, 16384, 6 * channels, 16384, 16384, 16384})
                c.Write(samples.data(), bytes);
            const long allocated = StopCountingAllocations();
            EXPECT_EQ(allocated, 0);
            c.Close();
        }
    }
}

}  // namespace
