// FLAC files judged by the reference decoder (flac -d, flac -t) and ffmpeg.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "encoders/converters.h"
#include "encoders/flac_converter.h"
#include "io/write_error.h"
#include "settings/ini_file_perm.h"
#include "test_support.h"

namespace {

// Little-endian PCM bytes of a noisy tone, as a capture of that format delivers them.
std::string Pcm(int frames, int channels, int bits, uint32_t seed = 1) {
    std::string bytes;
    const int width = bits / 8;
    // Reserves the final size: frames times channels times bytes per sample.
    bytes.reserve(static_cast<size_t>(frames) * channels * width);
    uint32_t x = seed;
    for (int i = 0; i < frames * channels; ++i) {
        // A linear congruential step, so a seed always gives the same bytes and decodes can be
        // compared exactly.
        x = x * 1664525u + 1013904223u;
        // A slow ramp and some noise: neither silence nor incompressible.
        const int64_t full = int64_t{1} << (bits - 1);
        // The ramp repeats every 2000 samples up to just under half of full scale, the noise spans
        // a sixteenth, and the whole is lowered by an eighth; for 16 bits full is 32768, so values
        // run from -4096 to 16375 + 2047 - 4096 = 14326, well inside the signed range.
        int64_t v = (i % 2000) * full / 4000 + static_cast<int64_t>(x >> 20) % (full / 16) - full / 8;
        // 8-bit samples are stored unsigned around 128; wider ones are signed.
        if (bits == 8)
            v += 128;
        // Low byte first gives little-endian order; the shift and mask take a negative value's
        // two's-complement bytes.
        for (int b = 0; b < width; ++b)
            bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    }
    return bytes;
}

int Write(TFlacConverter& c, const std::string& pcm, size_t at, size_t bytes) {
    // Write takes an int16_t pointer but a length in bytes, so pieces of any width and any byte
    // count, odd ones included, go through this cast.
    return c.Write(reinterpret_cast<const int16_t*>(pcm.data() + at), static_cast<int>(bytes));
}

// The PCM bytes flac -d decodes, as they stand in its WAVE file; a failing decode fails the test.
std::string FlacDecode(const std::string& path) {
    int code = -1;
    std::string errors;
    const std::string wave = path + ".wav";
    // -f overwrites an earlier WAVE of the same name, so repeated decodes of one path work; -s
    // keeps the tool quiet apart from errors.
    RunProgram({"/usr/bin/flac", "-d", "-s", "-f", "-o", wave, path}, code, {}, "", &errors);
    EXPECT_EQ(code, 0) << errors;
    // Only the data chunk is compared, so the WAVE header's fields do not matter.
    return RiffDataChunk(ReadText(wave));
}

bool FlacTestPasses(const std::string& path) {
    int code = -1;
    std::string errors;
    RunProgram({"/usr/bin/flac", "-t", "-s", path}, code, {}, "", &errors);
    // Any output on stderr counts as failing, not just a nonzero exit.
    return code == 0 && errors.empty();
}

std::string Metaflac(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/metaflac"};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = -1;
    // Returns the tool's standard output; its exit code is not checked.
    return RunProgram(argv, code);
}

// Counts the seek points that are not placeholders.
int SeekPoints(const std::string& path) {
    const std::string list = Metaflac({"--list", "--block-type=SEEKTABLE", path});
    int n = 0;
    // Each listed seek point carries one sample_number=, and searching from at + 1 keeps the same
    // match from being counted twice.
    for (size_t at = list.find("sample_number="); at != std::string::npos;
         at = list.find("sample_number=", at + 1))
        ++n;
    return n;
}

TEST(FlacConverter, AnswersItsWords) {
    TConverters converters;
    std::string r;
    // Existence is asked of the converter list; the other words go through command FLAC to the
    // converter itself.
    EXPECT_EQ(converters.Command("get exists flac", r), 0);
    EXPECT_EQ(r, "1");
    for (const auto& [word, answer] : std::vector<std::pair<std::string, std::string>>{
             {"description", "FLAC"}, {"extension", "flac"}, {"id", "FLAC"}, {"streaming", "1"}}) {
        EXPECT_EQ(converters.Command("command FLAC get " + word, r), 0) << word;
        EXPECT_EQ(r, answer) << word;
    }
}

// The decode is the input, sample for sample, at every width a capture gives; STREAMINFO carries
// the length and the MD5 that flac -t checks, and the seek table a point every ten seconds.
TEST(FlacConverter, DecodesToTheInputAtEveryWidth) {
    struct Case {
        TSampleFormat format;
        int seconds;
        int level;
        bool verify;
        int seekPoints;
    };
    // At a point every ten seconds, 25 s gives 3 points, 12 s gives 2, and anything shorter gives
    // 1; the levels 0, 2, 5 and 8 reach both block sizes checked below.
    const Case cases[] = {
        {{44100, 16, 2}, 25, 5, false, 3},
        {{48000, 24, 2}, 12, 8, true, 2},
        {{8000, 8, 1}, 3, 0, false, 1},
        {{96000, 24, 1}, 1, 2, false, 1},
    };
    TempDir dir;
    for (const Case& t : cases) {
        SCOPED_TRACE(std::to_string(t.format.BitsPerSample) + " bits, level " + std::to_string(t.level));
        const std::string name = dir.File("a.flac");
        // frames counts samples per channel; Pcm multiplies by the channel count itself.
        const int frames = t.format.Rate * t.seconds;
        const std::string pcm = Pcm(frames, t.format.Channels, t.format.BitsPerSample);
        TFlacConverter c;
        c.setInputFormat(t.format);
        c.CompressionLevel = t.level;
        c.Verify = t.verify;
        ASSERT_TRUE(c.Open(name, 16384));
        // Pieces of odd sizes, as blocks of a capture arrive.
        const size_t bytesPerFrame = static_cast<size_t>(t.format.Channels * t.format.BitsPerSample / 8);
        for (size_t at = 0; at < pcm.size();) {
            // 3001 frames per piece, 12004 bytes for 16-bit stereo, is a multiple of neither 1152
            // nor 4096 frames, so pieces end inside blocks.
            const size_t n = std::min(pcm.size() - at, bytesPerFrame * 3001);
            Write(c, pcm, at, n);
            at += n;
        }
        c.Close();
        EXPECT_TRUE(FlacTestPasses(name));
        EXPECT_EQ(FlacDecode(name), pcm);
        // The total counts samples per channel, so it equals frames, not frames times channels.
        EXPECT_EQ(Metaflac({"--show-total-samples", name}), std::to_string(frames) + "\n");
        EXPECT_EQ(Metaflac({"--show-bps", name}), std::to_string(t.format.BitsPerSample) + "\n");
        EXPECT_NE(Metaflac({"--show-md5sum", name}), "00000000000000000000000000000000\n");
        // The level reaches the encoder: levels 0 to 2 use blocks of 1152 samples, the others 4096.
        EXPECT_EQ(Metaflac({"--show-max-blocksize", name}), t.level <= 2 ? "1152\n" : "4096\n");
        EXPECT_EQ(SeekPoints(name), t.seekPoints);
    }
}

TEST(FlacConverter, FfmpegDecodesTheSameSamples) {
    TempDir dir;
    const std::string name = dir.File("a.flac");
    // No setInputFormat: the converter's default, 44100 Hz, 16 bits, stereo, as the settings test
    // shows, fits this data.
    const std::string pcm = Pcm(44100 * 2, 2, 16);
    TFlacConverter c;
    ASSERT_TRUE(c.Open(name, 16384));
    Write(c, pcm, 0, pcm.size());
    c.Close();
    const std::vector<int16_t> decoded = JudgeDecode("ffmpeg", name);
    // JudgeDecode gives 2-byte samples, so the lengths must agree before the contents are
    // compared.
    ASSERT_EQ(decoded.size() * 2, pcm.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.data()), pcm.size()), pcm);
}

// Cut anywhere, the pieces joined decode to one long recording of the same input.
TEST(FlacConverter, SwitchingLosesAndRepeatsNothing) {
    TempDir dir;
    const std::string pcm = Pcm(44100 * 7, 2, 16, 7);
    TFlacConverter c;
    ASSERT_TRUE(c.Open(dir.File("0.flac"), 16384));
    // Cuts inside a block, on a block's end, and after a single frame.
    const size_t cuts[] = {4 * 12345, 4 * 4096 * 20, 4 * (4096 * 20 + 1), 4 * 200000};
    size_t at = 0;
    int file = 0;
    for (size_t cut : cuts) {
        for (; at < cut;) {
            // Pieces of at most 1500 frames end exactly on each cut, so a switch always falls
            // between Write calls.
            const size_t n = std::min(cut - at, size_t{4 * 1500});
            Write(c, pcm, at, n);
            at += n;
        }
        ASSERT_TRUE(c.SwitchFile(dir.File(std::to_string(++file) + ".flac")));
    }
    Write(c, pcm, at, pcm.size() - at);
    c.Close();
    std::string joined;
    // Files are numbered 0 to 4, the first being the one given to Open; joining their decodes in
    // order gives the input only if every frame landed in exactly one file.
    for (int i = 0; i <= file; ++i) {
        const std::string name = dir.File(std::to_string(i) + ".flac");
        EXPECT_TRUE(FlacTestPasses(name)) << name;
        joined += FlacDecode(name);
    }
    EXPECT_EQ(joined.size(), pcm.size());
    EXPECT_TRUE(joined == pcm);
}

// What a kill leaves: the frames written so far decode, all but the block libFLAC still holds.
TEST(FlacConverter, AFileBeingRecordedAlreadyDecodes) {
    TempDir dir;
    const std::string name = dir.File("a.flac");
    const std::string pcm = Pcm(44100 * 3, 2, 16);
    TFlacConverter c;
    ASSERT_TRUE(c.Open(name, 16384));
    Write(c, pcm, 0, pcm.size());
    const std::string copy = dir.File("copy.flac");
    // The copy holds what is on disk now, while the converter still has the original open.
    std::filesystem::copy_file(name, copy);
    const std::string decoded = FlacDecode(copy);
    // 4 * 4096 bytes is one block of the default level in 16-bit stereo, the most the encoder can
    // still hold.
    EXPECT_GE(decoded.size() + 4 * 4096, pcm.size());
    EXPECT_EQ(decoded, pcm.substr(0, decoded.size()));
    // ffmpeg must find the same length in the unfinished file, counted in 2-byte samples.
    EXPECT_EQ(JudgeDecode("ffmpeg", copy).size() * 2, decoded.size());
    c.Close();
}

TEST(FlacConverter, AnExistingFileStaysUntilTheFirstFrameAndWithoutAudio) {
    TempDir dir;
    const std::string name = dir.File("old.flac");
    const std::string pcm = Pcm(44100, 2, 16);
    WriteText(name, "keep");
    {
        TFlacConverter c;
        ASSERT_TRUE(c.Open(name, 16384));
        c.Close();
        EXPECT_EQ(ReadText(name), "keep");
    }
    TFlacConverter c;
    ASSERT_TRUE(c.Open(name, 16384));
    Write(c, pcm, 0, 4 * 1000);  // less than a block: nothing plays yet
    EXPECT_EQ(ReadText(name), "keep");
    Write(c, pcm, 4 * 1000, pcm.size() - 4 * 1000);
    // Once a whole block is encoded the first frame is written and the old content is gone.
    EXPECT_NE(ReadText(name), "keep");
    c.Close();
    EXPECT_EQ(FlacDecode(name), pcm);
}

TEST(FlacConverter, OtherWidthsAreRefusedAndCreateNothing) {
    TempDir dir;
    for (int bits : {12, 32}) {
        TFlacConverter c;
        c.setInputFormat({44100, bits, 2});
        // 12 and 32 bits make Open return false, and the empty folder checked below shows no file
        // was made.
        EXPECT_FALSE(c.Open(dir.File("a.flac"), 16384));
        EXPECT_FALSE(c.IsOpen());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(FlacConverter, SettingsKeysAndARefusedLoadKeepsEverything) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    {
        TIniFilePerm perm(path, "FLAC");
        TFlacConverter c;
        c.CompressionLevel = 8;
        c.Verify = true;
        c.SaveSettings(perm);
        perm.Close();
    }
    // The format keys come before the FLAC ones, and Verify is stored as 1.
    EXPECT_EQ(ReadText(path), "[FLAC]\nRate=44100\nChannels=2\nBPS=16\nCompressionLevel=8\nVerify=1\n");
    {
        TIniFilePerm perm(path, "FLAC");
        TFlacConverter c;
        EXPECT_TRUE(c.LoadSettings(perm));
        EXPECT_EQ(c.CompressionLevel, 8);
        EXPECT_TRUE(c.Verify);
    }
    // A level outside 0 to 8 fails the whole load: the defaults, level 5 and no verify, stay, and
    // the valid Verify=1 in the same file is not applied either.
    for (const char* level : {"9", "-1"}) {
        WriteText(path, std::string("[FLAC]\nRate=44100\nChannels=2\nBPS=16\nCompressionLevel=") + level +
                            "\nVerify=1\n");
        TIniFilePerm perm(path, "FLAC");
        TFlacConverter c;
        EXPECT_FALSE(c.LoadSettings(perm)) << level;
        EXPECT_EQ(c.CompressionLevel, 5);
        EXPECT_FALSE(c.Verify);
    }
}

TEST(FlacConverter, AFullFileIsToldAndWhatIsThereDecodes) {
    TempDir dir;
    const std::string name = dir.File("f.flac");
    const std::string pcm = Pcm(44100 * 2, 2, 16);
    TFlacConverter c;
    ASSERT_TRUE(c.Open(name, 16384));
    Write(c, pcm, 0, pcm.size() / 2);
    std::string thrown;
    {
        TFileSizeLimit limit(std::filesystem::file_size(name));  // not a byte more
        // Without a limit the write would succeed, so the test cannot run here.
        if (!limit.Active())
            GTEST_SKIP() << "no file size limit here";
        try {
            Write(c, pcm, pcm.size() / 2, pcm.size() / 2);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        c.Close();
    }
    // The exception's text is the one WriteErrorText gives for this path and EFBIG.
    EXPECT_EQ(thrown, WriteErrorText(name, EFBIG));
    EXPECT_FALSE(c.IsOpen());
    const std::string decoded = FlacDecode(name);
    EXPECT_GT(decoded.size(), 0u);
    // What reached the disk before the limit still decodes as a prefix of the input.
    EXPECT_EQ(decoded, pcm.substr(0, decoded.size()));
}

}  // namespace
