// The WAVE converter's Write allocates nothing, for any codec. A program of its own: it replaces the
// allocation functions to count them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "encoders/acm/acm_manager.h"
#include "encoders/acm_converter.h"
#include "test_support.h"

namespace {
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (countAllocations.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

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
            allocations = 0;
            countAllocations = true;
            for (int bytes : {16384, 2 * channels, 998 * channels, 16384, 6 * channels, 16384, 16384, 16384})
                c.Write(samples.data(), bytes);
            countAllocations = false;
            EXPECT_EQ(allocations.load(), 0);
            c.Close();
        }
    }
}

}  // namespace
