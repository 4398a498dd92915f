// Ogg Opus files judged by opusdec (pre-skip and end trimming honoured) and ffmpeg.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encoders/converters.h"
#include "encoders/opus_converter.h"
#include "io/write_error.h"
#include "settings/ini_file_perm.h"
#include "test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Little-endian PCM bytes of a capture: a tone (440 Hz left, 1 kHz right) at a quarter of full
// scale, or noise, which no bit rate encodes with room to spare.
std::string Pcm(int frames, const TSampleFormat& format, bool noise = false) {
    // x >> 8 keeps 24 bits, which are scaled to 0..1, centred and halved, so the noise spans a
    // quarter of full scale either way, like the tone.
    std::string bytes;
    uint32_t x = 1;
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < format.Channels; ++ch) {
            double v = 0;
            if (noise) {
                x = x * 1664525u + 1013904223u;
                v = (static_cast<double>(x >> 8) / (1 << 24) - 0.5) * 0.5;
            } else {
                v = 0.25 * std::sin(2 * kPi * (ch == 0 ? 440 : 1000) * i / format.Rate);
            }
            // 8-bit samples are unsigned around 128; 16-bit samples are written low byte first
            // whatever the host.
            if (format.BitsPerSample == 8) {
                bytes.push_back(static_cast<char>(128 + std::lround(v * 127)));
            } else {
                const auto s = static_cast<int16_t>(std::lround(v * 32767));
                bytes.push_back(static_cast<char>(s & 0xff));
                bytes.push_back(static_cast<char>((s >> 8) & 0xff));
            }
        }
    }
    return bytes;
}

// The same PCM as 16-bit samples.
std::vector<int16_t> Samples(const std::string& pcm, int bits) {
    std::vector<int16_t> out;
    // 8-bit values are centred and scaled up to 16 bits; 16-bit bytes are copied as they lie, so
    // they are read in the host's byte order.
    if (bits == 8) {
        for (char c : pcm)
            out.push_back(static_cast<int16_t>((static_cast<uint8_t>(c) - 128) * 256));
    } else {
        out.resize(pcm.size() / 2);
        std::memcpy(out.data(), pcm.data(), out.size() * 2);
    }
    return out;
}

int Write(TOpusConverter& c, const std::string& pcm, size_t at, size_t bytes) {
    // The count passed on is in bytes, not samples.
    return c.Write(reinterpret_cast<const int16_t*>(pcm.data() + at), static_cast<int>(bytes));
}

// Writes the PCM in pieces of odd sizes, as blocks of a capture arrive.
void WriteAll(TOpusConverter& c, const std::string& pcm, size_t from, size_t to, size_t piece) {
    // The last piece is whatever is left, so any piece size works.
    for (size_t at = from; at < to;) {
        const size_t n = std::min(to - at, piece);
        Write(c, pcm, at, n);
        at += n;
    }
}

// What opusdec decodes at rate, pre-skip and end trimming honoured; a failing decode fails the test.
std::vector<int16_t> OpusDecode(const std::string& path, int rate) {
    int code = -1;
    std::string errors;
    const std::string wave = path + ".wav";
    // --no-dither keeps opusdec from adding dither noise. The WAV written next to the file is read
    // back through its data chunk.
    RunProgram({"/usr/bin/opusdec", "--quiet", "--no-dither", "--rate", std::to_string(rate), path, wave},
               code, {}, "", &errors);
    EXPECT_EQ(code, 0) << errors;
    return Samples(RiffDataChunk(ReadText(wave)), 16);
}

// How alike two signals are, sample for sample: 1 for the same shape.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    double ab = 0;
    double aa = 0;
    double bb = 0;
    // Only the common length is compared, and a silent side gives 0 instead of a division by zero.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

double RmsDb(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s)
        sum += double(v) * v;
    // Mean square in decibels: max with 1 guards an empty vector, and 1e-9 keeps log10 away from
    // zero.
    return 10 * std::log10(sum / double(std::max<size_t>(s.size(), 1)) + 1e-9);
}

// The input rate the OpusHead packet of the first page keeps.
uint32_t HeaderRate(const std::string& file) {
    // The input rate sits 12 bytes after the start of the magic, after the version, channel count
    // and pre-skip. It is copied in host order, and 0 means the header is missing or cut short.
    const size_t head = file.find("OpusHead");
    if (head == std::string::npos || head + 16 > file.size())
        return 0;
    uint32_t rate = 0;
    std::memcpy(&rate, file.data() + head + 12, 4);
    return rate;
}

TEST(OpusConverter, AnswersItsWords) {
    TConverters converters;
    std::string r;
    EXPECT_EQ(converters.Command("get exists opus", r), 0);
    EXPECT_EQ(r, "1");
    for (const auto& [word, answer] : std::vector<std::pair<std::string, std::string>>{
             {"description", "Opus"}, {"extension", "opus"}, {"id", "OPUS"}, {"streaming", "1"}}) {
        // Each word must answer status 0 and the exact text.
        EXPECT_EQ(converters.Command("command OPUS get " + word, r), 0) << word;
        EXPECT_EQ(r, answer) << word;
    }
}

// The decode has the input's length (exactly at 48 kHz, within the resamplers' rounding at other
// rates), its shape and its level; the header keeps the rate recorded.
TEST(OpusConverter, DecodesToTheInputsLengthToneAndLevel) {
    struct Case {
        TSampleFormat format;
        int frames;
        TOpusConverter::TApplication application;
        int complexity;
        int lengthSlack;  // frames
    };
    // At 48 kHz the lengths must match exactly, while at 44.1 and 16 kHz resampling may cost up to
    // 2 frames. The odd frame counts make the input end partway through a frame.
    const Case cases[] = {
        {{48000, 16, 2}, 48000 * 3 + 123, TOpusConverter::kAudio, 10, 0},
        {{48000, 16, 1}, 48000 * 2 + 7, TOpusConverter::kVoice, 0, 0},
        {{44100, 16, 2}, 44100 * 3 + 5, TOpusConverter::kAudio, 5, 2},
        {{16000, 8, 1}, 16000 * 2 + 1, TOpusConverter::kVoice, 10, 2},
    };
    TempDir dir;
    for (const Case& t : cases) {
        SCOPED_TRACE(std::to_string(t.format.Rate) + " Hz, " + std::to_string(t.format.BitsPerSample) +
                     " bits, " + std::to_string(t.format.Channels) + " channels");
        const std::string name = dir.File("a.opus");
        const std::string pcm = Pcm(t.frames, t.format);
        TOpusConverter c;
        c.setInputFormat(t.format);
        c.Application = t.application;
        c.Complexity = t.complexity;
        ASSERT_TRUE(c.Open(name, 16384));
        const size_t bytesPerFrame = static_cast<size_t>(t.format.Channels * t.format.BitsPerSample / 8);
        // Pieces of 3001 frames cut the audio at places unrelated to any frame boundary.
        WriteAll(c, pcm, 0, pcm.size(), bytesPerFrame * 3001);
        c.Close();
        EXPECT_EQ(HeaderRate(ReadText(name)), static_cast<uint32_t>(t.format.Rate));
        const std::vector<int16_t> input = Samples(pcm, t.format.BitsPerSample);
        const std::vector<int16_t> decoded = OpusDecode(name, t.format.Rate);
        const auto frames = static_cast<int>(decoded.size()) / t.format.Channels;
        EXPECT_LE(std::abs(frames - t.frames), t.lengthSlack) << frames << " frames decoded";
        EXPECT_GT(Correlation(input, decoded), 0.9);
        EXPECT_NEAR(RmsDb(decoded), RmsDb(input), 1.0);
        // ffmpeg decodes at 48 kHz, with the same trimming.
        const std::vector<int16_t> judged = JudgeDecode("ffmpeg", name);
        // ffmpeg's length is the input's, rounded up at 48 kHz: 132305 frames at 44.1 kHz give
        // 6350640000 / 44100 = 144005.44, so 144006.
        const int64_t expected48k = (int64_t{t.frames} * 48000 + t.format.Rate - 1) / t.format.Rate;
        EXPECT_EQ(static_cast<int64_t>(judged.size()) / t.format.Channels, expected48k);
    }
}

// Noise at each rate control: the bit rate reaches the encoder, "automatic" by the channels.
TEST(OpusConverter, TheBitRateReachesTheFile) {
    struct Case {
        int channels;
        int32_t bitrate;
        TOpusConverter::TRateControl control;
        double kbits;
    };
    // Bitrate is in kbit/s, and 0 means automatic, expected at 64 for stereo and 32 for mono.
    const Case cases[] = {
        {2, 0, TOpusConverter::kCBR, 64},    {1, 0, TOpusConverter::kCBR, 32},
        {2, 128, TOpusConverter::kCBR, 128}, {1, 6, TOpusConverter::kCBR, 6},
        {2, 96, TOpusConverter::kCVBR, 96},  {2, 96, TOpusConverter::kVBR, 96},
    };
    TempDir dir;
    const int seconds = 10;
    for (const Case& t : cases) {
        SCOPED_TRACE(std::to_string(t.bitrate) + " kbit/s, control " + std::to_string(t.control));
        const std::string name = dir.File("b.opus");
        const TSampleFormat format{48000, 16, t.channels};
        const std::string pcm = Pcm(48000 * seconds, format, true);
        TOpusConverter c;
        c.setInputFormat(format);
        c.Bitrate = t.bitrate;
        c.RateControl = t.control;
        ASSERT_TRUE(c.Open(name, 16384));
        WriteAll(c, pcm, 0, pcm.size(), 16384);
        c.Close();
        // File bytes over ten seconds give the average rate, headers included. The tolerance is
        // 15% plus 1 kbit/s, so a target of 6 allows 1.9 either way.
        const double kbits = std::filesystem::file_size(name) * 8.0 / 1000 / seconds;
        EXPECT_NEAR(kbits, t.kbits, t.kbits * 0.15 + 1);
    }
}

// Cut anywhere, the pieces each decode with their own pre-skip and end, and joined they have the
// input's length: at 48 kHz exactly, at 44.1 kHz within a sample per cut.
TEST(OpusConverter, CutsAreGapless) {
    struct Case {
        int rate;
        int slackPerFile;  // frames
    };
    // slackPerFile allows one frame per file at 44.1 kHz, where each file's decode is resampled on
    // its own.
    for (const Case& t : {Case{48000, 0}, Case{44100, 1}}) {
        SCOPED_TRACE(std::to_string(t.rate) + " Hz");
        TempDir dir;
        const TSampleFormat format{t.rate, 16, 2};
        const std::string pcm = Pcm(t.rate * 6, format);
        TOpusConverter c;
        c.setInputFormat(format);
        ASSERT_TRUE(c.Open(dir.File("0.opus"), 16384));
        // Cuts inside a 20 ms frame, on a frame's end, after a single frame and within the first page.
        const size_t cuts[] = {4 * 12345, 4 * 960 * 40, 4 * (960 * 40 + 1), 4 * 200000, 4 * 200960};
        size_t at = 0;
        int file = 0;
        // Each cut writes up to it and then switches, so file 0 holds the audio before the first
        // cut and file i what follows cut i.
        for (size_t cut : cuts) {
            WriteAll(c, pcm, at, cut, 4 * 1500);
            at = cut;
            ASSERT_TRUE(c.SwitchFile(dir.File(std::to_string(++file) + ".opus")));
        }
        WriteAll(c, pcm, at, pcm.size(), 4 * 1500);
        c.Close();
        std::vector<int16_t> joined;
        // The six files are decoded and joined in order, and their total may differ from the input
        // by at most the slack per file.
        for (int i = 0; i <= file; ++i) {
            const std::vector<int16_t> piece = OpusDecode(dir.File(std::to_string(i) + ".opus"), t.rate);
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        const auto frames = static_cast<int>(joined.size() / 2);
        EXPECT_LE(std::abs(frames - static_cast<int>(pcm.size() / 4)), t.slackPerFile * (file + 1))
            << frames << " frames decoded of " << pcm.size() / 4;
        EXPECT_GT(Correlation(Samples(pcm, 16), joined), 0.9);
    }
}

// What a kill leaves: the pages written so far decode, all but the last half second or so.
TEST(OpusConverter, AFileBeingRecordedAlreadyDecodes) {
    TempDir dir;
    const std::string name = dir.File("a.opus");
    const TSampleFormat format{48000, 16, 2};
    const std::string pcm = Pcm(48000 * 3, format);
    TOpusConverter c;
    c.setInputFormat(format);
    ASSERT_TRUE(c.Open(name, 16384));
    // Writing in 0.1 s pieces and copying the file without closing captures it as a kill would
    // leave it.
    WriteAll(c, pcm, 0, pcm.size(), 4 * 4800);
    const std::string copy = dir.File("copy.opus");
    std::filesystem::copy_file(name, copy);
    const std::vector<int16_t> decoded = OpusDecode(copy, 48000);
    const std::vector<int16_t> judged = JudgeDecode("ffmpeg", copy);
    // Sizes are in samples: the decode may fall short of the 288000 written by less than 96000,
    // one second of stereo.
    EXPECT_GT(decoded.size() + 2 * 48000, pcm.size() / 2);
    EXPECT_GT(judged.size() + 2 * 48000, pcm.size() / 2);
    c.Close();
}

TEST(OpusConverter, AnExistingFileStaysUntilTheFirstAudioPageAndWithoutAudio) {
    TempDir dir;
    const std::string name = dir.File("old.opus");
    const TSampleFormat format{48000, 16, 2};
    const std::string pcm = Pcm(48000 * 2, format);
    // A file already at the name must survive an open and a close with no audio in between.
    WriteText(name, "keep");
    {
        TOpusConverter c;
        ASSERT_TRUE(c.Open(name, 16384));
        c.Close();
        EXPECT_EQ(ReadText(name), "keep");
    }
    TOpusConverter c;
    ASSERT_TRUE(c.Open(name, 16384));
    Write(c, pcm, 0, 4 * 4800);  // 0.1 s: the header pages, no audio page yet
    EXPECT_EQ(ReadText(name), "keep");
    // Once the first audio page is due, the old file is replaced, and the finished file decodes to
    // exactly the samples written.
    Write(c, pcm, 4 * 4800, pcm.size() - 4 * 4800);
    EXPECT_NE(ReadText(name), "keep");
    c.Close();
    EXPECT_EQ(OpusDecode(name, 48000).size(), pcm.size() / 2);
}

TEST(OpusConverter, OtherWidthsAreRefusedAndCreateNothing) {
    TempDir dir;
    // Widths of 24 and 32 bits fail Open without creating anything, so the directory stays empty.
    for (int bits : {24, 32}) {
        TOpusConverter c;
        c.setInputFormat({48000, bits, 2});
        EXPECT_FALSE(c.Open(dir.File("a.opus"), 16384));
        EXPECT_FALSE(c.IsOpen());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(OpusConverter, SettingsKeysAndARefusedLoadKeepsEverything) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    {
        TIniFilePerm perm(path, "OPUS");
        TOpusConverter c;
        c.Bitrate = 96;
        c.Application = TOpusConverter::kVoice;
        c.Complexity = 3;
        c.RateControl = TOpusConverter::kCBR;
        c.SaveSettings(perm);
        perm.Close();
    }
    EXPECT_EQ(
        ReadText(path),
        "[OPUS]\nRate=48000\nChannels=2\nBPS=16\nBitrate=96\nApplication=1\nComplexity=3\nRateControl=2\n");
    {
        TIniFilePerm perm(path, "OPUS");
        TOpusConverter c;
        // The saved values round-trip: everything set before saving is loaded back.
        EXPECT_TRUE(c.LoadSettings(perm));
        EXPECT_EQ(c.Bitrate, 96);
        EXPECT_EQ(c.Application, TOpusConverter::kVoice);
        EXPECT_EQ(c.Complexity, 3);
        EXPECT_EQ(c.RateControl, TOpusConverter::kCBR);
    }
    // Each line holds a single value that the load refuses. The load must answer false and leave
    // the earlier values untouched, including the defaults kAudio and kVBR.
    const char* const refused[] = {"Bitrate=5",     "Bitrate=511",   "Bitrate=-1",    "Application=2",
                                   "Complexity=11", "Complexity=-1", "RateControl=3", "RateControl=-1"};
    for (const char* line : refused) {
        WriteText(path, std::string("[OPUS]\nRate=48000\nChannels=2\nBPS=16\n") + line + "\n");
        TIniFilePerm perm(path, "OPUS");
        TOpusConverter c;
        c.Bitrate = 24;
        c.Complexity = 4;
        EXPECT_FALSE(c.LoadSettings(perm)) << line;
        EXPECT_EQ(c.Bitrate, 24) << line;
        EXPECT_EQ(c.Application, TOpusConverter::kAudio) << line;
        EXPECT_EQ(c.Complexity, 4) << line;
        EXPECT_EQ(c.RateControl, TOpusConverter::kVBR) << line;
    }
}

TEST(OpusConverter, AFullFileIsToldAndWhatIsThereDecodes) {
    TempDir dir;
    const std::string name = dir.File("f.opus");
    const TSampleFormat format{48000, 16, 2};
    const std::string pcm = Pcm(48000 * 4, format);
    TOpusConverter c;
    c.setInputFormat(format);
    ASSERT_TRUE(c.Open(name, 16384));
    // Half the audio is written before the limit, so the file already has pages that decode.
    WriteAll(c, pcm, 0, pcm.size() / 2, 16384);
    std::string thrown;
    {
        // The limit is the current size, so the next page written fails with EFBIG; the test is
        // skipped where no limit can be set.
        TFileSizeLimit limit(std::filesystem::file_size(name));  // not a byte more
        if (!limit.Active())
            GTEST_SKIP() << "no file size limit here";
        try {
            WriteAll(c, pcm, pcm.size() / 2, pcm.size(), 16384);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        // Close runs while the limit still holds and must leave the converter closed.
        c.Close();
    }
    EXPECT_EQ(thrown, WriteErrorText(name, EFBIG));
    EXPECT_FALSE(c.IsOpen());
    // What reached the disk before the failure still decodes, but to less than the input.
    const std::vector<int16_t> decoded = OpusDecode(name, 48000);
    EXPECT_GT(decoded.size(), 0u);
    EXPECT_LT(decoded.size(), pcm.size() / 2);
}

}  // namespace
