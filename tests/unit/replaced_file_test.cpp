// A file that replaces an existing one takes its name only once a decoder plays it: whatever
// moment a kill comes, the name holds either the old file or new audio.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoders/acm_converter.h"
#include "encoders/lame_converter.h"
#include "encoders/mac_converter.h"
#include "encoders/ogg_converter.h"
#include "test_support.h"

namespace {

struct TFormatCase {
    const char* extension;
    std::function<std::unique_ptr<TConverter>()> make;
};

// Seconds of audio ffmpeg decodes from the file; -1 when it refuses it.
double PlayedSeconds(const std::string& path) {
    int code = -1;
    std::string errors;
    const std::string pcm = RunProgram(
        {"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "44100", "-"}, code,
        {}, "", &errors);
    return code == 0 ? static_cast<double>(pcm.size()) / 2 / 44100 : -1;
}

std::vector<int16_t> Tone(int frames, int64_t start) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v =
            static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(start + i) / 44100));
        samples[2 * static_cast<size_t>(i)] = v;
        samples[2 * static_cast<size_t>(i) + 1] = v;
    }
    return samples;
}

TEST(ReplacedFile, TakesItsNameOnlyOnceADecoderPlaysIt) {
    const TFormatCase cases[] = {
        {"ogg", [] { return std::make_unique<TOggConverter>(); }},
        {"mp3",
         [] {
             // The build's library, found by its name once it is loaded.
             static void* const library = ::dlopen(QUILLWAVE_LAME_ENC_PATH, RTLD_NOW | RTLD_LOCAL);
             EXPECT_NE(library, nullptr);
             return std::make_unique<TLAMEConverter>();
         }},
        {"wav", [] { return std::make_unique<TACMConverter>(); }},
        {"ape", [] { return std::make_unique<TMACConverter>(QUILLWAVE_MACDLL_PATH); }},
    };
    TempDir dir;
    const std::string old = "the old recording, which must stay whole until the new one plays";
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.extension);
        std::unique_ptr<TConverter> converter = c.make();
        ASSERT_TRUE(converter->IsAvailable());
        converter->setInputFormat(TSampleFormat{44100, 16, 2});
        const std::string target = dir.File(std::string("take.") + c.extension);
        WriteText(target, old);
        ASSERT_TRUE(converter->Open(target, 48000));
        // Pieces of 50 ms, as the capture buffers bring them, for four seconds.
        constexpr int kPiece = 2205;
        int renamedAt = -1;
        for (int piece = 0; piece < 80; ++piece) {
            const std::vector<int16_t> samples = Tone(kPiece, static_cast<int64_t>(piece) * kPiece);
            converter->Write(samples.data(), kPiece * 4);
            if (renamedAt < 0 && ReadText(target) != old) {
                renamedAt = piece;
                EXPECT_GT(PlayedSeconds(target), 0.0) << "the name went to a file that plays nothing";
            }
        }
        EXPECT_GE(renamedAt, 0) << "four seconds of audio and still the old file";
        converter->Close();
        EXPECT_GT(PlayedSeconds(target), 3.8);
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
            ++files;
        EXPECT_EQ(files, static_cast<size_t>(&c - cases + 1)) << "a temporary was left beside the file";
    }
}

}  // namespace
