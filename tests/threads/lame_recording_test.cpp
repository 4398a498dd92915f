// MP3 recordings judged by independent decoders: exact length, tags, modes, cuts, and a missing library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Samples are interleaved; exitCode stays -1 until a decoder has run.
struct Decoded {
    std::vector<int16_t> samples;
    int channels = 2;
    int exitCode = -1;
    size_t Frames() const { return samples.size() / static_cast<size_t>(channels); }
};

// mpg123 removes the encoder delay and padding the tag names (gapless is its default).
Decoded Mpg123(const std::string& path, int channels) {
    Decoded d;
    d.channels = channels;
    std::string errors;
    // Raw signed 16-bit samples to standard output; an odd trailing byte is dropped by the
    // division by 2.
    const std::string pcm =
        RunProgram({"/usr/bin/mpg123", "-q", "-e", "s16", "-s", path}, d.exitCode, {}, "", &errors);
    d.samples.resize(pcm.size() / 2);
    // memcpy is skipped when the decoder gave nothing.
    if (!d.samples.empty())
        std::memcpy(d.samples.data(), pcm.data(), d.samples.size() * 2);
    return d;
}

Decoded Ffmpeg(const std::string& path, int channels) {
    Decoded d;
    d.channels = channels;
    std::string errors;
    // Raw little-endian 16-bit PCM written to standard output by "-".
    const std::string pcm =
        RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"},
                   d.exitCode, {}, "", &errors);
    d.samples.resize(pcm.size() / 2);
    if (!d.samples.empty())
        std::memcpy(d.samples.data(), pcm.data(), d.samples.size() * 2);
    return d;
}

// The exit code is ignored; nw=1:nk=1 prints bare values one per line, which is why callers expect
// "mp3\n44100\n2\n".
std::string Probe(const std::string& path, const std::string& entries) {
    int code = -1;
    return RunProgram(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", path},
        code);
}

// Mean square of the first channel only, in dB: a sine of amplitude 0.5 has mean square 0.125, or
// -9.03 dB.
double RmsDbfs(const Decoded& d) {
    double sum = 0;
    for (size_t i = 0; i < d.Frames(); ++i)
        sum += std::pow(d.samples[i * static_cast<size_t>(d.channels)] / 32768.0, 2);
    return 10 * std::log10(sum / static_cast<double>(d.Frames()));
}

// Counts upward zero crossings of the first channel, one per period: 3000 crossings over 132300
// frames at 44100 Hz gives 1000 Hz.
double FrequencyHz(const Decoded& d, int rate) {
    int crossings = 0;
    const auto ch = static_cast<size_t>(d.channels);
    for (size_t i = 1; i < d.Frames(); ++i)
        crossings += d.samples[(i - 1) * ch] < 0 && d.samples[i * ch] >= 0;
    return crossings * static_cast<double>(rate) / static_cast<double>(d.Frames());
}

// One MPEG audio Layer III frame header and where its frame lies.
struct Frame {
    size_t offset = 0;
    size_t length = 0;
    int kbps = 0;
    int rate = 0;
    int channelMode = 0;  // 3 is mono
    bool mpeg1 = true;
    bool crc = false;
};

std::vector<Frame> Frames(const std::string& data) {
    static const int kMpeg1Rates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kMpeg2Rates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kRates[3] = {44100, 48000, 32000};
    std::vector<Frame> frames;
    // The ID3v2 tag the converter puts ahead of the first frame.
    size_t at = 0;
    // The ID3v2 size is four bytes of 7 bits each, highest first, plus the 10-byte header: size
    // bytes 00 00 02 01 give 2 << 7 | 1 = 257, so frames start at 267.
    if (data.compare(0, 3, "ID3") == 0 && data.size() >= 10) {
        at = 10;
        for (int i = 6; i < 10; ++i)
            at += static_cast<size_t>(static_cast<uint8_t>(data[i]) & 0x7f) << (7 * (9 - i));
    }
    EXPECT_GT(at, 10u) << "the file begins with an ID3v2 tag";
    while (at + 4 <= data.size()) {
        const auto* h = reinterpret_cast<const uint8_t*>(data.data() + at);
        const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int bitrateIndex = h[2] >> 4;
        const int rateIndex = (h[2] >> 2) & 3;
        // Stops at anything not a Layer III header: no 11-bit sync, reserved version 1, layer bits
        // other than 1, free or invalid bit-rate index, or reserved rate index 3.
        if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0 || version == 1 || ((h[1] >> 1) & 3) != 1 ||
            bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            break;
        Frame f;
        f.offset = at;
        f.mpeg1 = version == 3;
        f.kbps = f.mpeg1 ? kMpeg1Rates[bitrateIndex] : kMpeg2Rates[bitrateIndex];
        // The 44.1/48/32 kHz table is halved for MPEG-2 and quartered for MPEG-2.5.
        f.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        f.channelMode = h[3] >> 6;
        // A protection bit of 0 means a 16-bit checksum follows the header.
        f.crc = (h[1] & 1) == 0;
        // 144000 for MPEG-1's 1152 samples, 72000 for 576, plus the padding bit: 128 kbps at 44100
        // Hz gives 18432000 / 44100 = 417 bytes, or 418 padded.
        const int length = (f.mpeg1 ? 144000 : 72000) * f.kbps / f.rate + ((h[2] >> 1) & 1);
        f.length = static_cast<size_t>(length);
        frames.push_back(f);
        at += f.length;
    }
    // The walk must land exactly on the end, so trailing bytes that do not parse as frames fail
    // the check.
    EXPECT_EQ(at, data.size()) << "the file is MPEG frames from start to end";
    return frames;
}

// What the tag in the first frame says.
struct Tag {
    bool present = false;
    uint32_t frames = 0;
    int delay = 0;
    int padding = 0;
};

Tag ReadTag(const std::string& data, const Frame& first) {
    Tag tag;
    // Side information is 17 or 32 bytes for MPEG-1 mono or not, 9 or 17 for MPEG-2.
    const size_t sideInfo =
        first.mpeg1 ? (first.channelMode == 3 ? 17 : 32) : (first.channelMode == 3 ? 9 : 17);
    // The encoder puts it right after the side information, checksum or not; look at both places.
    size_t at = first.offset + 4 + sideInfo;
    // Requiring 160 bytes keeps the later reads at offsets 120 to 143 inside the data.
    auto isTag = [&](size_t p) {
        return p + 160 <= data.size() && (data.compare(p, 4, "Xing") == 0 || data.compare(p, 4, "Info") == 0);
    };
    // With a checksum the tag may sit 2 bytes further on, past it.
    if (!isTag(at) && first.crc)
        at += 2;
    if (!isTag(at))
        return tag;
    auto be32 = [&](size_t p) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v << 8 | static_cast<uint8_t>(data[p + k]);
        return v;
    };
    // Bit 0 of the flags says the frame count field follows at offset 8.
    const uint32_t flags = be32(at + 4);
    if ((flags & 1) == 0)
        return tag;
    tag.frames = be32(at + 8);
    // The encoder's extension: 12 bits of delay and 12 of padding, 141 bytes after the identifier.
    if (data.compare(at + 120, 4, "LAME") == 0) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at + 141);
        // Delay is 12 bits from p[0] and the high nibble of p[1], padding the low nibble and p[2]:
        // bytes 24 00 50 give delay 576 and padding 80.
        tag.delay = p[0] << 4 | p[1] >> 4;
        tag.padding = (p[1] & 0x0f) << 8 | p[2];
        // present is set only when the extension is found, though frames may be read without it.
        tag.present = true;
    }
    return tag;
}

// A chord with noise, which keeps the encoder's bit-rate choices busy.
void WriteMusicWave(const std::string& path, int rate, int channels, int frames) {
    std::string data;
    data.reserve(static_cast<size_t>(frames) * static_cast<size_t>(channels) * 2);
    // A fixed seed makes the noise, and so every file, the same on each run.
    uint32_t x = 99;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            x = x * 1664525u + 1013904223u;
            // The top 16 bits scaled to about ±0.05; with the tones' 0.2 + 0.15 + 0.1 the peak
            // stays near 0.5, well clear of clipping.
            const double noise = (static_cast<double>(x >> 16) / 32768.0 - 1.0) * 0.05;
            // The first tone differs per channel (220 Hz, 277 Hz), so the channels are not
            // identical.
            const double v =
                0.2 * std::sin(2 * M_PI * (220.0 + 57 * c) * t) + 0.15 * std::sin(2 * M_PI * 330.0 * t) +
                0.1 * std::sin(2 * M_PI * 1870.0 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) + noise;
            const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
            data += static_cast<char>(s & 0xff);
            data += static_cast<char>((s >> 8) & 0xff);
        }
    }
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto le16 = [](uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    const auto align = static_cast<uint32_t>(channels * 2);
    // 36 counts "WAVE", the 24-byte fmt chunk and the 8-byte data header.
    std::string file = "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVE";
    // A 16-byte PCM fmt chunk: format 1, channels, rate, byte rate rate * align, block align, 16
    // bits.
    file += "fmt " + le32(16) + le16(1) + le16(static_cast<uint32_t>(channels)) +
            le32(static_cast<uint32_t>(rate)) + le32(static_cast<uint32_t>(rate) * align) + le16(align) +
            le16(16);
    file += "data" + le32(static_cast<uint32_t>(data.size())) + data;
    WriteText(path, file);
}

class LameRecording : public ::testing::Test {
  protected:
    // The console's config folder is pointed into the test's temporary folder; the exit code is
    // ignored and standard output returned.
    std::string Cli(std::vector<std::string> args, const std::string& program = CliPath()) {
        args.insert(args.begin(), program);
        int code = -1;
        return RunProgram(args, code, {"XDG_CONFIG_HOME=" + dir.Path()});
    }
    // A format preset for the MP3 converter with the given settings lines.
    std::string Preset(const std::string& name, int rate, int channels, const std::string& settings) {
        std::string path = dir.File(name + ".qwp");
        // Each settings line must end in a newline, as the cases' strings do.
        WriteText(path,
                  "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\n"
                  "Active=LMP3\n[Encoder Settings LMP3]\nRate=" +
                      std::to_string(rate) + "\nChannels=" + std::to_string(channels) + "\nBPS=16\n" +
                      settings);
        return path;
    }
    // Records the whole WAVE file through the preset; the console's answers.
    std::string RecordFile(const std::string& preset, const std::string& wav, const std::string& mp3) {
        // --fast with "wait input" records the whole file however fast the machine is; the five
        // commands each answer "0\t\n".
        return Cli({"--fast", "--input", "file:" + wav, "encoder load preset file \"" + preset + "\"",
                    "output file \"" + mp3 + "\"", "record", "wait input", "stop"});
    }
    TempDir dir;
};

TEST_F(LameRecording, ATonePlaysBackAsRecorded) {
    const std::string a = dir.File("a.mp3");
    // One "status\tvalue" line per command, all status 0 with no value.
    EXPECT_EQ(Cli({"--input", "tone:1000:-6", "encoder activate LMP3", "output file \"" + a + "\"", "record",
                   "sleep 3000", "stop"}),
              "0\t\n0\t\n0\t\n0\t\n0\t\n");
    EXPECT_EQ(Probe(a, "stream=codec_name,sample_rate,channels"), "mp3\n44100\n2\n");
    for (const Decoded& d : {Mpg123(a, 2), Ffmpeg(a, 2)}) {
        EXPECT_EQ(d.exitCode, 0);
        // The length comes from a 3000 ms sleep, hence the wide tolerance.
        EXPECT_NEAR(static_cast<double>(d.Frames()) / 44100.0, 3.0, 0.35);
        EXPECT_NEAR(FrequencyHz(d, 44100), 1000.0, 5.0);
        EXPECT_NEAR(RmsDbfs(d), -9.03, 1.0);
    }
}

TEST_F(LameRecording, EveryModeDecodesToExactlyTheInput) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        const char* settings;
        int cbrKbps;  // every audio frame at this rate, or 0
        int abrKbps;  // the average of the audio frames, or 0
    };
    const Case cases[] = {
        {"cbr128", 44100, 2, "Mode=0\nCBRPreset=0\nCBRBitRate=128\n", 128, 0},
        {"insane", 44100, 2, "Mode=0\nCBRPreset=1\n", 320, 0},
        {"standard", 44100, 2, "Mode=1\nVBRPreset=2\n", 0, 0},
        {"fastextreme", 48000, 2, "Mode=1\nVBRPreset=6\n", 0, 0},
        {"custom", 44100, 2,
         "Mode=1\nVBRPreset=0\nVBRQuality=3\nVBRMinBitRate=96\nVBRMaxBitRate=224\n"
         "VBRJointStereo=0\n",
         0, 0},
        {"abr160", 44100, 2, "Mode=2\nABRBitRate=160\n", 0, 160},
        {"monovbr", 44100, 1, "Mode=1\nVBRPreset=1\nVBRJointStereo=1\n", 0, 0},
        {"monocbr", 22050, 1, "Mode=0\nCBRPreset=0\nCBRBitRate=64\nCRC=1\n", 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 4 s plus 1234 frames, not a multiple of 1152 or 576, so the last audio frame is only
        // partly filled.
        const int inputFrames = c.rate * 4 + 1234;
        const std::string wav = dir.File(std::string(c.name) + ".wav");
        const std::string mp3 = dir.File(std::string(c.name) + ".mp3");
        WriteMusicWave(wav, c.rate, c.channels, inputFrames);
        ASSERT_EQ(RecordFile(Preset(c.name, c.rate, c.channels, c.settings), wav, mp3),
                  "0\t\n0\t\n0\t\n0\t\n0\t\n");
        for (const Decoded& d : {Mpg123(mp3, c.channels), Ffmpeg(mp3, c.channels)}) {
            EXPECT_EQ(d.exitCode, 0);
            // Both decoders must give the input's exact frame count, which needs the delay and
            // padding trimmed.
            EXPECT_EQ(d.Frames(), static_cast<size_t>(inputFrames));
        }
        EXPECT_EQ(Probe(mp3, "stream=channels"), std::to_string(c.channels) + "\n");
        const std::string data = ReadText(mp3);
        const std::vector<Frame> frames = Frames(data);
        ASSERT_GT(frames.size(), 2u);
        const Tag tag = ReadTag(data, frames.front());
        ASSERT_TRUE(tag.present);
        // The tag frame itself does not count; the frames hold delay, input and padding exactly.
        EXPECT_EQ(tag.frames, frames.size() - 1);
        // 1152 samples per frame for MPEG-1, 576 for the 22050 Hz MPEG-2 case.
        const int frameSamples = frames.front().mpeg1 ? 1152 : 576;
        // Whole frames hold delay, input and padding with no sample to spare.
        EXPECT_EQ(static_cast<int64_t>(tag.frames) * frameSamples,
                  int64_t{inputFrames} + tag.delay + tag.padding);
        int64_t bytes = 0;
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].rate, c.rate);
            // Channel mode 3 (mono) exactly when the case has one channel.
            EXPECT_EQ(frames[i].channelMode == 3, c.channels == 1) << i;
            if (c.cbrKbps != 0) {
                EXPECT_EQ(frames[i].kbps, c.cbrKbps) << i;
            }
            bytes += static_cast<int64_t>(frames[i].length);
        }
        if (c.abrKbps != 0) {
            const double seconds = static_cast<double>(tag.frames) * frameSamples / c.rate;
            // The average rate over the audio frames' bytes must lie within 10% of the target.
            EXPECT_NEAR(static_cast<double>(bytes) * 8 / seconds / 1000, c.abrKbps, c.abrKbps * 0.1);
        }
    }
}

TEST_F(LameRecording, ACutGivesTwoCompleteStreams) {
    const int inputFrames = 44100 * 3;
    const std::string wav = dir.File("in.wav");
    WriteMusicWave(wav, 44100, 2, inputFrames);
    const std::string a = dir.File("a.mp3");
    const std::string b = dir.File("b.mp3");
    // At the pace of a real device, so the cut falls inside the input however fast the machine encodes.
    EXPECT_EQ(Cli({"--input", "file:" + wav, "encoder activate LMP3", "output file \"" + a + "\"", "record",
                   "sleep 1000", "output file \"" + b + "\"", "wait input", "stop"}),
              "0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n");
    size_t mpg123Frames = 0;
    size_t ffmpegFrames = 0;
    for (const std::string& file : {a, b}) {
        const Decoded m = Mpg123(file, 2);
        const Decoded f = Ffmpeg(file, 2);
        EXPECT_EQ(m.exitCode, 0);
        EXPECT_EQ(f.exitCode, 0);
        EXPECT_GT(m.Frames(), 0u) << file;
        EXPECT_EQ(m.Frames(), f.Frames()) << file;
        mpg123Frames += m.Frames();
        ffmpegFrames += f.Frames();
        const std::string data = ReadText(file);
        const auto frames = Frames(data);
        ASSERT_FALSE(frames.empty());
        const Tag tag = ReadTag(data, frames.front());
        EXPECT_TRUE(tag.present) << file;
        EXPECT_EQ(tag.frames, frames.size() - 1) << file;
        // 1152, since both files are 44100 Hz MPEG-1.
        EXPECT_EQ(static_cast<int64_t>(tag.frames) * 1152,
                  static_cast<int64_t>(m.Frames()) + tag.delay + tag.padding);
    }
    // Totals across both files equal the input, so nothing was lost or repeated at the cut.
    EXPECT_EQ(mpg123Frames, static_cast<size_t>(inputFrames));
    EXPECT_EQ(ffmpegFrames, static_cast<size_t>(inputFrames));
}

TEST_F(LameRecording, AFullDiskStopsTheRecordingWithASentence) {
    // Every write to /dev/full fails with "No space left on device".
    const std::string answers = Cli({"--input", "tone", "encoder activate LMP3", "output file \"/dev/full\"",
                                     "record", "sleep 1500", "get error", "get recording"});
    EXPECT_NE(answers.find("Could not write to \"/dev/full\": No space left on device."), std::string::npos)
        << answers;
}

TEST_F(LameRecording, WithoutTheLibraryThereIsNoMp3) {
    // A copy of the console in a folder of its own finds no encoder library beside it.
    const std::string folder = dir.File("bare");
    std::filesystem::create_directories(folder);
    const std::string cli = folder + "/quillwave-cli";
    std::filesystem::copy_file(CliPath(), cli);
    const std::string answers = Cli(
        {"encoder get exists LMP3", "encoder activate LMP3", "encoder get exists OGG", "encoder get 0"}, cli);
    // LMP3 reads as missing and activating it answers status 6, while OGG exists.
    EXPECT_EQ(answers, "0\t0\n6\t\n0\t1\n0\tNULL\n");
    const std::string count = Cli({"encoder get count"}, cli);
    // An answer reads "0\t<n>\n"; substr(2) skips status and tab, and stoi stops at the newline.
    const int n = std::stoi(count.substr(2));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(Cli({"encoder get " + std::to_string(i)}, cli).find("LMP3"), std::string::npos);
    // The one beside the program in the build is found.
    EXPECT_EQ(Cli({"encoder get exists LMP3"}), "0\t1\n");
}

}  // namespace
