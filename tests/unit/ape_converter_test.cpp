// The Monkey's Audio converter over the library, and recordings of the console program in APE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ape_signals.h"
#include "core/engine_error.h"
#include "encoders/mac_converter.h"
#include "settings/ini_file_perm.h"
#include "test_support.h"

namespace {

// Samples per channel in one APE frame at the levels below 4000, used to size signals and to check
// how much a killed recording keeps.
constexpr int kFrame = 73728;

// Builds the value byte by byte as little-endian and returns 0 when fewer than four bytes exist,
// so a header that has not been written yet reads as 0; the top byte is widened to uint32_t before
// its 24-bit shift so it cannot reach the sign bit of an int.
uint32_t U32(const std::string& s, size_t at) {
    if (s.size() < at + 4)
        return 0;
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
                                 static_cast<uint8_t>(s[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(MACConverter, AnswersItsWordsAndKeepsItsSettings) {
    TMACConverter c(QUILLWAVE_MACDLL_PATH);
    ASSERT_TRUE(c.IsAvailable());
    const struct {
        const char* command;
        const char* answer;
    } words[] = {{"get description", "Monkey's Audio"},
                 {"get extension", "ape"},
                 {"get id", "MONK"},
                 {"get copyright", "Version 1.0"},
                 {"get streaming", "0"}};
    for (const auto& w : words) {
        std::string r;
        EXPECT_EQ(c.Command(w.command, r), 0);
        EXPECT_EQ(r, w.answer);
    }
    // The default quality is 1, and quality q maps to compression level 1000 × (q + 1), from 1000
    // at 0 to 4000 at 3.
    EXPECT_EQ(c.GetQuality(), 1);
    EXPECT_EQ(*c.getInputFormat(), (TSampleFormat{44100, 16, 2}));
    for (uint8_t q = 0; q < 4; ++q)
        EXPECT_EQ(MACCompressionLevel(q), 1000 * (q + 1));

    TempDir dir;
    const std::string path = dir.File("s.ini");
    const struct {
        int stored;
        int loaded;
    } qualities[] = {{9, 3}, {-4, 0}, {2, 2}};
    for (const auto& q : qualities) {
        {
            TIniFilePerm perm(path, "MONK");
            c.setInputFormat({22050, 8, 1});
            c.SaveSettings(perm);
            perm.WriteInteger("Quality", q.stored);
        }
        TMACConverter d(QUILLWAVE_MACDLL_PATH);
        TIniFilePerm perm(path, "MONK");
        EXPECT_TRUE(d.LoadSettings(perm));
        EXPECT_EQ(d.GetQuality(), q.loaded);
        EXPECT_EQ(*d.getInputFormat(), (TSampleFormat{22050, 8, 1}));
    }
    // Without a format nothing changes.
    TIniFilePerm empty(dir.File("empty.ini"), "MONK");
    empty.WriteInteger("Quality", 0);
    TMACConverter e(QUILLWAVE_MACDLL_PATH);
    // The file has a Quality but no format, so LoadSettings fails and the default quality of 1
    // stays.
    EXPECT_FALSE(e.LoadSettings(empty));
    EXPECT_EQ(e.GetQuality(), 1);
}

// Each library is either incompatible, lacks the finish function or is missing; in every case Open
// fails without creating a file, Write accepts nothing and Close does nothing.
TEST(MACConverter, BrokenOrMissingLibrariesLeaveItUnavailable) {
    for (const char* library : {QUILLWAVE_MACDLL_INCOMPATIBLE_PATH, QUILLWAVE_MACDLL_WITHOUT_FINISH_PATH,
                                "/nonexistent/libmacdll.so"}) {
        SCOPED_TRACE(library);
        TMACConverter c(library);
        EXPECT_FALSE(c.IsAvailable());
        TempDir dir;
        EXPECT_FALSE(c.Open(dir.File("x.ape"), 16384));
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.ape")));
        const int16_t samples[4] = {};
        EXPECT_EQ(c.Write(samples, 8), 0);
        c.Close();
    }
}

// The console finds the library next to itself; a broken one there means no "MONK" at all.
TEST(MACConverter, TheRegistryOffersItOnlyWithAWorkingLibrary) {
    const struct {
        const char* library;
        const char* exists;
    } cases[] = {{QUILLWAVE_MACDLL_PATH, "1"},
                 {QUILLWAVE_MACDLL_INCOMPATIBLE_PATH, "0"},
                 {QUILLWAVE_MACDLL_WITHOUT_FINISH_PATH, "0"},
                 {nullptr, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library != nullptr ? c.library : "none");
        TempDir dir;
        const std::string cli = dir.File("quillwave-cli");
        // The console is copied into the temporary folder so that the only library next to it is
        // the one copied there, and LD_LIBRARY_PATH names a folder that does not exist, so no
        // other copy is found.
        std::filesystem::copy_file(CliPath(), cli);
        std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
        if (c.library != nullptr)
            std::filesystem::copy_file(c.library, dir.File("libmacdll.so"));
        int code = 0;
        const std::string out =
            RunProgram({cli, "encoder get exists MONK", "encoder activate MONK"}, code,
                       {"XDG_CONFIG_HOME=" + dir.Path(), "LD_LIBRARY_PATH=" + dir.File("nothing")});
        EXPECT_EQ(code, 0);
        // Each command replies with "code\tvalue\n"; the exists query answers 1 or 0, and
        // activation answers 0 only with a working library and 6 otherwise.
        EXPECT_EQ(out, std::string("0\t") + c.exists + "\n" + (*c.exists == '1' ? "0\t\n" : "6\t\n"));
    }
}

TEST(MACConverter, WritesWhatItIsGivenAndSwitchesFiles) {
    TempDir dir;
    TMACConverter c(QUILLWAVE_MACDLL_PATH);
    c.SetQuality(3);
    c.Close();  // not open: nothing happens
    EXPECT_THROW(c.Open(dir.File("no/such/folder/x.ape"), 16384), EEngineError);
    EXPECT_FALSE(c.IsOpen());
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, kFrame + 3000, 2, 16);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    ASSERT_TRUE(c.Open(dir.File("1.ape"), 16384));
    // half is a byte count, half of the PCM, and equals half / 2 int16 samples, so the second
    // Write starts where the first ended.
    const int half = static_cast<int>(pcm.size() / 2);
    EXPECT_EQ(c.Write(samples, half), half);
    ASSERT_TRUE(c.SwitchFile(dir.File("2.ape")));
    // The signal is kFrame + 3000 frames long, so the switch falls in the middle of an APE frame,
    // and the decoded files must join back into the whole PCM with nothing lost or repeated.
    EXPECT_EQ(c.Write(samples + half / 2, half), half);
    c.Close();
    EXPECT_FALSE(c.IsOpen());
    EXPECT_EQ(c.Write(samples, 4), 0);
    std::string errors;
    const std::string first = DecodeApe(dir.File("1.ape"), 16, errors);
    const std::string second = DecodeApe(dir.File("2.ape"), 16, errors);
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(first + second == AsText(pcm));
    const std::string header = ReadText(dir.File("2.ape"));
    EXPECT_EQ(U32(header, 52) & 0xFFFF, 4000u);  // Quality 3
}

// A library that cannot finish the file says so at Close, whatever its reason; without audio
// there was no file to finish.
TEST(MACConverter, AFileTheLibraryCannotFinishIsASentence) {
    TempDir dir;
    const std::string path = dir.File("a.ape");
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kNoise, 4096, 2, 16);
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio);
        TMACConverter c(QUILLWAVE_MACDLL_FINISH_FAILS_PATH);
        ASSERT_TRUE(c.IsAvailable());
        ASSERT_TRUE(c.Open(path, 16384));
        if (audio) {
            // 16384 bytes are 4096 stereo 16-bit frames, the whole noise signal.
            EXPECT_EQ(c.Write(reinterpret_cast<const int16_t*>(pcm.data()), 16384), 16384);
        }
        std::string thrown;
        try {
            c.Close();
        } catch (const EEngineError& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, audio ? "The Monkey's Audio encoder could not finish \"" + path +
                                      "\"; its last moments are missing."
                                : "");
        EXPECT_FALSE(c.IsOpen());
    }
}

TEST(MACConverter, AFailedWriteThrowsItsReason) {
    TempDir dir;
    const std::string path = dir.File("big.ape");
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kNoise, 16384, 2, 16);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that a write past the file-size limit fails with an error instead of
    // ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Writes past 400000 bytes fail, well inside the 100 writes of 65536 bytes each.
    limited.rlim_cur = 400000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string thrown;
    {
        TMACConverter c(QUILLWAVE_MACDLL_PATH);
        // The converter is closed inside this block, so every write has happened before the limit
        // and the handler are restored below.
        if (c.Open(path, 16384)) {
            try {
                for (int i = 0; i < 100; ++i)
                    c.Write(reinterpret_cast<const int16_t*>(pcm.data()), 16384 * 4);
            } catch (const EEngineError& e) {
                thrown = e.what();
            }
            try {
                c.Close();
            } catch (const EEngineError& e) {
                thrown += std::string(" / ") + e.what();
            }
            EXPECT_FALSE(c.IsOpen());
        }
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    const std::string sentence = "Could not write to \"" + path + "\": File too large.";
    // The same sentence is expected from the failed Write and again from Close.
    EXPECT_EQ(thrown, sentence + " / " + sentence);
}

// The console records a WAVE file in APE; ffmpeg gets the file's samples back.
class MACRecording : public ::testing::Test {
  protected:
    TempDir dir;

    // Writes a settings file for the MONK encoder with the given rate, bits, channels and quality,
    // and returns its path.
    std::string Settings(int rate, int bits, int channels, int quality) {
        std::string path = dir.File("monk.qwp");
        WriteText(path,
                  "[Quillwave Settings]\nContent=Encoder Single\nVersion=1\n[Encoder Settings MONK]\nRate=" +
                      std::to_string(rate) + "\nBPS=" + std::to_string(bits) + "\nChannels=" +
                      std::to_string(channels) + "\nQuality=" + std::to_string(quality) + "\n");
        return path;
    }

    // Builds the console command line: read the WAVE input from a file, load the settings and
    // activate the encoder; callers add the recording commands after it.
    std::vector<std::string> Start(const std::string& settings, const std::string& input, bool fast) {
        std::vector<std::string> args = {CliPath()};
        if (fast)
            args.push_back("--fast");
        args.insert(args.end(), {"--input", "file:" + input, "encoder load MONK file \"" + settings + "\"",
                                 "encoder activate MONK"});
        return args;
    }

    // Runs the console with its configuration folder inside the test's temporary folder and
    // expects exit code 0.
    std::string Run(const std::vector<std::string>& args) {
        int code = 0;
        std::string out = RunProgram(args, code, {"XDG_CONFIG_HOME=" + dir.Path()});
        EXPECT_EQ(code, 0);
        return out;
    }
};

TEST_F(MACRecording, EveryLevelRateAndFormatDecodesExactly) {
    const struct {
        int quality;
        int rate;
        int bits;
        int channels;
    } cases[] = {{0, 8000, 16, 2}, {1, 44100, 16, 2}, {1, 22050, 8, 1}, {2, 48000, 16, 1},
                 {2, 44100, 8, 2}, {3, 22050, 16, 2}, {0, 48000, 8, 2}, {3, 8000, 16, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + ", " + std::to_string(c.rate) + " Hz, " +
                     std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        // Frames of every kind at levels 1000-3000; at 4000 the frames are four times as long.
        const int segment = c.quality == 3 ? 20000 : kFrame;
        // The signal kinds follow one another, so a single recording passes through each of them.
        const std::vector<uint8_t> pcm =
            Concat({MakeApeSignal(ApeSignal::kMusic, segment, c.channels, c.bits, 1),
                    MakeApeSignal(ApeSignal::kSilence, segment, c.channels, c.bits),
                    MakeApeSignal(ApeSignal::kLeftEqualsRight, segment, c.channels, c.bits, 2),
                    MakeApeSignal(ApeSignal::kOneSilent, segment, c.channels, c.bits, 3),
                    MakeApeSignal(ApeSignal::kSquare, segment / 2, c.channels, c.bits),
                    MakeApeSignal(ApeSignal::kNoise, segment / 2 + 777, c.channels, c.bits, 4)});
        const std::string input = dir.File("in.wav");
        WriteApeWave(input, c.rate, c.bits, c.channels, pcm);
        const std::string output = dir.File("out.ape");
        std::vector<std::string> args = Start(Settings(c.rate, c.bits, c.channels, c.quality), input, true);
        args.insert(args.end(),
                    {"output file \"" + output + "\"", "record", "wait input", "stop", "get error"});
        // Seven commands (load, activate, output, record, wait, stop, get error) each answer 0
        // with no value.
        EXPECT_EQ(Run(args), "0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n");
        std::string errors;
        EXPECT_TRUE(DecodeApe(output, c.bits, errors) == AsText(pcm));
        EXPECT_EQ(errors, "");
        int code = 0;
        // ffprobe must report the input's rate, channels and frame count, where the frame count is
        // bytes / (channels × bits / 8), e.g. 4 bytes per 16-bit stereo frame.
        EXPECT_EQ(RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                              "stream=sample_rate,channels,duration_ts", "-of", "compact=p=0:nk=1", output},
                             code),
                  std::to_string(c.rate) + "|" + std::to_string(c.channels) + "|" +
                      std::to_string(pcm.size() / (c.channels * c.bits / 8)) + "\n");
    }
}

// A cut in the middle of a frame: the two files hold every sample once.
TEST_F(MACRecording, ACutLosesAndDoublesNothing) {
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, 44100 * 3, 2, 16);
    const std::string input = dir.File("in.wav");
    WriteApeWave(input, 44100, 16, 2, pcm);
    std::vector<std::string> args = Start(Settings(44100, 16, 2, 1), input, false);
    // Without --fast the recording runs in real time, so the 1.2-second sleep puts the switch to
    // b.ape in the middle of the 3-second input.
    args.insert(args.end(), {"output file \"" + dir.File("a.ape") + "\"", "record", "sleep 1200",
                             "output file \"" + dir.File("b.ape") + "\"", "wait input", "stop", "get error"});
    // Nine commands, each answering 0 with no value.
    EXPECT_EQ(Run(args), "0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n");
    std::string errors;
    const std::string a = DecodeApe(dir.File("a.ape"), 16, errors);
    const std::string b = DecodeApe(dir.File("b.ape"), 16, errors);
    EXPECT_EQ(errors, "");
    EXPECT_GT(a.size(), 0u);
    EXPECT_GT(b.size(), 0u);
    EXPECT_TRUE(a + b == AsText(pcm)) << a.size() << " + " << b.size() << " of " << pcm.size();
}

// Killed while recording in real time: the file decodes up to its last finished frame.
TEST_F(MACRecording, AKilledRecordingKeepsItsFinishedFrames) {
    const std::vector<uint8_t> pcm = MakeApeSignal(ApeSignal::kMusic, 44100 * 8, 2, 16);
    const std::string input = dir.File("in.wav");
    WriteApeWave(input, 44100, 16, 2, pcm);
    const std::string output = dir.File("killed.ape");
    std::vector<std::string> args = Start(Settings(44100, 16, 2, 2), input, false);
    // The 20-second sleep keeps the console recording until the test kills it.
    args.insert(args.end(), {"output file \"" + output + "\"", "record", "sleep 20000"});
    // argv points into the strings of args, which must outlive the execv call.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string home = "XDG_CONFIG_HOME=" + dir.Path();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child sends its output to /dev/null, sets the configuration folder and runs the console;
    // _exit(127) ends it if execv fails, so the test body never runs twice.
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        putenv(const_cast<char*>(home.c_str()));
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Wait for two finished frames (3.3 s of audio), then kill.
    uint32_t frames = 0;
    // Polls every 50 ms for at most 7.5 seconds, reading the 32-bit value at header offset 64 as
    // the number of finished frames; it reads 0 while the file is still shorter than that.
    for (int i = 0; i < 150 && frames < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        frames = U32(ReadText(output), 64);
    }
    kill(pid, SIGKILL);
    int status = 0;
    // Reaps the killed child.
    waitpid(pid, &status, 0);
    ASSERT_GE(frames, 2u);
    std::string errors;
    const std::string decoded = DecodeApe(output, 16, errors);
    EXPECT_EQ(errors, "");
    // Each finished frame holds kFrame stereo frames of 4 bytes each.
    EXPECT_GE(decoded.size(), size_t{frames} * kFrame * 4);
    // Whatever decodes must be an exact prefix of the input.
    EXPECT_TRUE(decoded == AsText(pcm).substr(0, decoded.size()));
}

}  // namespace
