// What a killed recording loses is what waits before the file: the capture buffer being filled
// and what the converter still holds. Both are bounded by construction, whatever the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "encoders/ogg_converter.h"
#include "engine/recorder.h"
#include "ogg_pages.h"
#include "test_support.h"

namespace {

struct LossCase {
    TSampleFormat format;
    int32_t quality;  // 0..255
    bool tone;        // else digital silence, the smallest packets
};

std::string Describe(const LossCase& c) {
    return std::to_string(c.format.Rate) + " Hz, " + std::to_string(c.format.Channels) +
           " channel(s), quality " + std::to_string(c.quality) + (c.tone ? ", tone" : ", silence");
}

// Granule position of the last whole page in the file: how far the file holds the audio.
int64_t GranuleOnDisk(const std::string& path) {
    std::vector<OggPage> pages;
    EXPECT_TRUE(ReadOggPages(ReadText(path), pages)) << "a page was cut in two";
    int64_t granule = 0;
    for (const OggPage& p : pages) {
        if (p.granule >= 0)
            granule = p.granule;
    }
    return granule;
}

TEST(KillLoss, CaptureBufferAndConverterTogetherHoldLessThanASecond) {
    const LossCase cases[] = {
        {{44100, 16, 2}, 128, true}, {{44100, 16, 2}, 128, false}, {{48000, 16, 2}, 0, false},
        {{22050, 16, 1}, 0, true},   {{22050, 16, 1}, 0, false},   {{8000, 16, 1}, 0, false},
        {{11025, 16, 2}, 255, true},
    };
    TempDir dir;
    for (const LossCase& c : cases) {
        SCOPED_TRACE(Describe(c));
        const int frameBytes = c.format.Channels * 2;
        const int bufferBytes = CaptureBufferBytes(c.format, 48000);
        const double bufferSeconds = static_cast<double>(bufferBytes) / frameBytes / c.format.Rate;

        TOggConverter converter;
        converter.Quality = c.quality;
        converter.setInputFormat(c.format);
        const std::string file = dir.File("loss.ogg");
        ASSERT_TRUE(converter.Open(file, 16384));
        std::vector<int16_t> block(static_cast<size_t>(bufferBytes / 2));
        int64_t frames = 0;
        double mostHeld = 0;
        // Six seconds in capture buffers, handed on in the filter chain's pieces of 16384 bytes.
        while (frames < 6LL * c.format.Rate) {
            const int blockFrames = bufferBytes / frameBytes;
            for (int i = 0; i < blockFrames; ++i) {
                const double t = static_cast<double>(frames + i) / c.format.Rate;
                const auto v = static_cast<int16_t>(c.tone ? 16384 * std::sin(2 * M_PI * 1000 * t) : 0);
                const auto frame = static_cast<size_t>(i) * static_cast<size_t>(c.format.Channels);
                for (size_t ch = 0; ch < static_cast<size_t>(c.format.Channels); ++ch)
                    block[frame + ch] = v;
            }
            for (int at = 0; at < bufferBytes; at += 16384) {
                const int n = std::min(16384, bufferBytes - at);
                converter.Write(block.data() + at / 2, n);
            }
            frames += blockFrames;
            mostHeld = std::max(mostHeld, static_cast<double>(frames - GranuleOnDisk(file)) / c.format.Rate);
        }
        converter.Close();
        EXPECT_LE(bufferSeconds, 0.3);
        EXPECT_LE(bufferSeconds + mostHeld, 1.0)
            << "capture buffer " << bufferSeconds << " s, converter " << mostHeld << " s";
    }
}

}  // namespace
