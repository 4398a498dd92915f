// What the console does to files, for every format: the file being recorded is never switched to,
// a failed start or a recording without audio leaves an existing file as it was, FIFOs never
// hang, every format reaches the disk once a second, every Ogg stream has a serial of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ogg_pages.h"
#include "test_support.h"

namespace {

// Pairs the encoder id given to "encoder activate" with the extension the tests put on its files,
// so the external decoder recognizes each file.
struct TFormat {
    const char* id;
    const char* extension;
};

// The formats that most tests loop over, each under its own trace.
const TFormat kFormats[] = {{"WACM", "wav"}, {"LMP3", "mp3"}, {"MONK", "ape"}, {"OGG", "ogg"}};

class OutputFiles : public ::testing::Test {
  protected:
    // The console's output lines; the exit status in *code when given.
    std::string Cli(std::vector<std::string> args, int* code = nullptr) {
        // The console's path goes first; XDG_CONFIG_HOME keeps its settings inside the test
        // folder.
        args.insert(args.begin(), CliPath());
        int exitCode = -1;
        const std::string out = RunProgram(args, exitCode, {"XDG_CONFIG_HOME=" + dir.Path()});
        if (code != nullptr)
            *code = exitCode;
        return out;
    }
    static std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
    // Seconds of audio an independent decoder finds; -1 when it refuses the file.
    static double Seconds(const std::string& path) {
        int code = -1;
        const std::string pcm = RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "s16le",
                                            "-acodec", "pcm_s16le", "-ac", "1", "-ar", "44100", "-"},
                                           code);
        // The file is decoded to mono 16-bit at 44100 Hz, two bytes per sample: 88200 bytes is 1.0
        // s.
        return code == 0 ? static_cast<double>(pcm.size()) / 2 / 44100 : -1;
    }
    // Returns the file names in the test folder, sorted, so a test can compare the whole listing
    // and catch any leftover or temporary file.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
            if (e.path().filename() != "quillwave")  // the settings folder
                names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
};

TEST_F(OutputFiles, SwitchingToTheFileBeingRecordedIsRefusedAndTheRecordingGoesOn) {
    // sub must exist, or the path through sub/.. would not reach a.
    std::filesystem::create_directory(dir.File("sub"));
    for (const TFormat& f : kFormats) {
        SCOPED_TRACE(f.id);
        const std::string a = dir.File(std::string("a.") + f.extension);
        const std::string link = dir.File(std::string("link.") + f.extension);
        // Removed first so that create_symlink does not fail on a link already there.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(a, link);
        const std::string refused =
            "11\t\n0\t" + Quoted(a) + " is the file being recorded; the recording goes on into it.\n";
        // Expected answers in order: activate, output file, record and sleep succeed. Naming the
        // same path again is refused and get error explains why. The symlink and the path through
        // sub/.. are refused as the same file. Then sleep, stop, and get failed reporting 0.
        EXPECT_EQ(
            Cli({"--input", "tone:1000:-6", std::string("encoder activate ") + f.id,
                 "output file " + Quoted(a), "record", "sleep 1000", "output file " + Quoted(a), "get error",
                 "output file " + Quoted(link), "output file " + Quoted(dir.File("sub/../a.") + f.extension),
                 "sleep 1000", "stop", "get failed"}),
            "0\t\n0\t\n0\t\n0\t\n" + refused + "11\t\n11\t\n0\t\n0\t\n0\t0\n");
        // Both 1000 ms sleeps went into this one file, so about 2 s decode from it.
        EXPECT_NEAR(Seconds(a), 2.0, 0.4);
    }
}

TEST_F(OutputFiles, AFailedStartLeavesAnExistingFileAsItWas) {
    const std::string precious = dir.File("precious");
    struct TCase {
        const char* what;
        const char* input;
        const char* settings;  // a preset's converter section
    };
    const TCase cases[] = {
        {"no audio input", "file:/nonexistent/in.wav",
         "[Encoder Settings]\nActive=OGG\n[Encoder Settings OGG]\nRate=44100\nChannels=2\nBPS=16\n"},
        {"an Ogg rate the encoder refuses", "tone",
         "[Encoder Settings]\nActive=OGG\n[Encoder Settings OGG]\nRate=44100\nChannels=2\nBPS=16\n"
         "QualityMode=0\nMinBitRate=1000\nMaxBitRate=1000\n"},
        {"24-bit APE", "tone",
         "[Encoder Settings]\nActive=MONK\n[Encoder Settings MONK]\nRate=44100\nChannels=2\nBPS=24\n"},
    };
    // Old contents that are rewritten before each case, so every case compares against the same
    // bytes.
    const std::string old(882000, 'x');
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string preset = dir.File("p.qwp");
        WriteText(preset,
                  std::string("[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n") + c.settings);
        WriteText(precious, old);
        const std::string out = Cli({"--input", c.input, "encoder load preset file " + Quoted(preset),
                                     "output file " + Quoted(precious), "record", "stop"});
        // The preset load and output file commands answer 0, and record fails with 11.
        EXPECT_EQ(out.substr(0, 9), "0\t\n0\t\n11\t") << out;
        EXPECT_EQ(ReadText(precious), old);
        // Only the preset and the untouched file may remain, with no temporary or partial file
        // beside them.
        EXPECT_EQ(Listing(), (std::vector<std::string>{"p.qwp", "precious"}));
    }
}

TEST_F(OutputFiles, ARecordingWithoutAudioLeavesNoFileAndAnOldOneAsItWas) {
    const std::string empty = dir.File("empty.wav");
    // A WAV with zero frames, so the input ends without any audio.
    WriteToneWave(empty, 44100, 2, 0);
    for (const TFormat& f : kFormats) {
        SCOPED_TRACE(f.id);
        const std::string fresh = dir.File(std::string("new.") + f.extension);
        const std::string old = dir.File(std::string("old.") + f.extension);
        WriteText(old, "old contents");
        // The same recording is run once to a new name and once onto an existing file. Each time
        // the sentence names the path.
        for (const std::string& name : {fresh, old}) {
            EXPECT_EQ(Cli({"--fast", "--input", "file:" + empty, std::string("encoder activate ") + f.id,
                           "output file " + Quoted(name), "record", "wait input", "stop", "get error",
                           "get failed"}),
                      "0\t\n0\t\n0\t\n0\t\n0\t\n0\tNothing was recorded, so no file was written to " +
                          Quoted(name) + ".\n0\t0\n");
        }
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_EQ(ReadText(old), "old contents");
    }
}

TEST_F(OutputFiles, AFifoGetsTheWholeStreamOrIsRefusedAndNothingHangs) {
    const std::string fifo = dir.File("f.pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const TFormat& f : kFormats) {
        SCOPED_TRACE(f.id);
        // MP3 and Ogg are expected to stream into a FIFO; the other two formats are expected to be
        // refused.
        const bool streams = std::string(f.id) == "LMP3" || std::string(f.id) == "OGG";
        std::string received;
        // Opening for reading blocks until a writer opens the FIFO. The loop then reads until the
        // writer closes, so received holds the whole stream.
        std::thread reader([&] {
            if (std::FILE* in = std::fopen(fifo.c_str(), "rb")) {
                char buffer[4096];
                size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
                    received.append(buffer, n);
                std::fclose(in);
            }
        });
        int code = -1;
        const std::string out = [&] {
            // timeout ends the console after 20 s, so a hang shows up as a different exit status
            // instead of stalling the test.
            std::vector<std::string> args = {"/usr/bin/timeout",
                                             "20",
                                             CliPath(),
                                             "--input",
                                             "tone:1000:-6",
                                             std::string("encoder activate ") + f.id,
                                             "output file " + Quoted(fifo),
                                             "record",
                                             "sleep 1000",
                                             "stop",
                                             "get error"};
            return RunProgram(args, code, {"XDG_CONFIG_HOME=" + dir.Path()});
        }();
        // Where the console did not open the FIFO, the reader is let go; never waits itself.
        const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The nonblocking open succeeds only while the reader still waits in fopen, and closing it
        // then hands the reader end of file. With no reader left, the open fails at once.
        if (unblock >= 0)
            ::close(unblock);
        // Joined only after the unblock; otherwise a refused format would leave the reader waiting
        // in fopen for good.
        reader.join();
        // A refused record ends the console with 1.
        EXPECT_EQ(code, streams ? 0 : 1) << "the console hung or failed";
        if (streams) {
            // Six answers, each with status 0, and get error has no text.
            EXPECT_EQ(out, "0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n");
            // The received stream is saved under the format's extension so the decoder takes it.
            // After the 1000 ms sleep it should hold about 1 s.
            const std::string copy = dir.File(std::string("copy.") + f.extension);
            WriteText(copy, received);
            EXPECT_NEAR(Seconds(copy), 1.0, 0.4);
        } else {
            // record is refused with 11, while sleep, stop and get error still answer 0, the last
            // with the sentence.
            EXPECT_EQ(out, "0\t\n0\t\n11\t\n0\t\n0\t\n0\tCould not record to " + Quoted(fifo) +
                               ": this format needs a regular file it can go back in, and it is not one.\n");
        }
    }
}

TEST_F(OutputFiles, AFifoWhoseReaderStopsOrGoesAwayFailsTheRecordingWithASentence) {
    const std::string fifo = dir.File("f.pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct TCase {
        const char* what;
        bool readsFirst;  // reads a little, then goes away; else holds the FIFO and never reads
        std::string sentence;
    };
    const TCase cases[] = {
        {"a reader that never reads", false, ": nothing has read from it for 5 seconds."},
        {"a reader that goes away", true, ": nothing reads from it any more."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening for reading blocks until the console opens the FIFO for writing.
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            if (fd < 0)
                return;
            char buffer[4096];
            if (c.readsFirst) {
                // Past the headers, which the start writes, so it is the audio that finds no reader.
                size_t total = 0;
                // Reads up to 64 KiB, stopping early on end of file or an error, then closes.
                for (ssize_t n = 0; total < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    total += static_cast<size_t>(n);
            } else {
                // Held open, never read, until the console has given up.
                while (::access(dir.File("gave-up").c_str(), F_OK) != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::close(fd);
        });
        int code = -1;
        std::string errors;
        // A fast input fills the FIFO at once; the wait ends when the recording has failed.
        const std::string out = RunProgram(
            {"/usr/bin/timeout", "60", CliPath(), "--fast", "--input", "tone:1000:-6", "encoder activate OGG",
             "output file " + Quoted(fifo), "record", "wait time 3600000", "get error"},
            code, {"XDG_CONFIG_HOME=" + dir.Path()}, "", &errors);
        // gave-up is written only after the console has exited, so a reader holding the FIFO can
        // close. It is removed afterwards so the next case waits again.
        WriteText(dir.File("gave-up"), "");
        reader.join();
        std::filesystem::remove(dir.File("gave-up"));
        // timeout ends the console after 60 s with a different status, so only a console that gave
        // up on its own gets 1.
        EXPECT_EQ(code, 1) << "the console hung or was killed";
        const std::string sentence = "Could not write to " + Quoted(fifo) + c.sentence;
        // activate, output file and record answer 0; the long wait ends with 10 once the recording
        // fails, and get error gives the sentence.
        EXPECT_EQ(out, "0\t\n0\t\n0\t\n10\t\n0\t" + sentence + "\n");
        // The same sentence must also reach standard error, after the console's name.
        EXPECT_NE(errors.find("quillwave-cli: " + sentence), std::string::npos) << errors;
    }
}

TEST_F(OutputFiles, ASecondConsoleRecordingToTheSameFileIsRefused) {
    std::filesystem::create_directory(dir.File("sub"));
    const std::string path = dir.File("same.ogg");
    int firstCode = -1;
    // The first console records for 6 s in the background.
    std::thread first([&] {
        Cli({"--input", "tone:1000:-6", "encoder activate OGG", "output file " + Quoted(path), "record",
             "sleep 6000", "stop"},
            &firstCode);
    });
    // Waits up to 30 s (6000 × 5 ms) for the first console to create the file, so the second
    // attempt lands while the first is still recording.
    for (int i = 0; i < 6000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The same path and a path through sub/.. must both be refused.
    for (const std::string& name : {path, dir.File("sub/../same.ogg")}) {
        int code = -1;
        // activate and output file answer 0, record is refused with 11, get error names the path,
        // and get failed reports 1.
        EXPECT_EQ(Cli({"--input", "tone:1000:-6", "encoder activate OGG", "output file " + Quoted(name),
                       "record", "get error", "get failed"},
                      &code),
                  "0\t\n0\t\n11\t\n0\tCould not record to " + Quoted(name) +
                      ": another recording is being written to it.\n0\t1\n");
        EXPECT_EQ(code, 1);
    }
    first.join();
    EXPECT_EQ(firstCode, 0);
    // The first recording is unharmed: more than 4 of its 6 s decode.
    EXPECT_GT(Seconds(path), 4.0);
    // Held only while recording.
    EXPECT_EQ(Cli({"--fast", "--input", "tone:1000:-6", "encoder activate OGG", "output file " + Quoted(path),
                   "record", "wait time 1000", "stop", "get failed"}),
              "0\t\n0\t\n0\t\n0\t\n0\t\n0\t0\n");
}

TEST_F(OutputFiles, EveryFormatReachesTheDiskAtLeastOnceASecond) {
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    for (const TFormat& f : kFormats) {
        SCOPED_TRACE(f.id);
        const std::string log = dir.File("trace.log");
        int code = -1;
        // strace follows every thread (-f) and writes only fdatasync and fsync calls to the log.
        RunProgram({"/usr/bin/strace", "-f", "-qq", "-e", "trace=fdatasync,fsync", "-o", log, CliPath(),
                    "--input", "tone", std::string("encoder activate ") + f.id,
                    "output file " + Quoted(dir.File(std::string("d.") + f.extension)), "record",
                    "sleep 3500", "stop"},
                   // The leak checker of an instrumented build refuses to run under a tracer.
                   code, {"XDG_CONFIG_HOME=" + dir.Path(), "ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_EQ(code, 0);
        const std::string trace = ReadText(log);
        size_t syncs = 0;
        // "sync(" matches both fdatasync( and fsync(, and every match counts once.
        for (size_t at = trace.find("sync("); at != std::string::npos; at = trace.find("sync(", at + 1))
            ++syncs;
        // An APE frame is 1.67 s here: the file can be synced only when it has one.
        EXPECT_GE(syncs, 2u) << trace;
    }
}

TEST_F(OutputFiles, AFormatNoInputCanDeliverIsRefusedBeforeAnythingOpens) {
    // Three channel counts, all at or above 32768, with the NULL encoder so no real codec is
    // involved.
    for (int channels : {32768, 40000, 65536}) {
        SCOPED_TRACE(channels);
        const std::string preset = dir.File("big.qwp");
        WriteText(preset,
                  "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\n"
                  "Active=NULL\n[Encoder Settings NULL]\nRate=44100\nChannels=" +
                      std::to_string(channels) + "\nBPS=16\n");
        int code = -1;
        // The preset loads, then record is refused with 11 before any output file is set. stop and
        // get error still answer, the sentence gives the format, and the console exits with 1.
        EXPECT_EQ(Cli({"--input", "tone", "encoder load preset file " + Quoted(preset), "record", "stop",
                       "get error"},
                      &code),
                  "0\t\n11\t\n0\t\n0\tThe recording format (44100 Hz, 16 bits, " + std::to_string(channels) +
                      " channels) is not one an audio input can deliver.\n");
        EXPECT_EQ(code, 1);
    }
}

TEST_F(OutputFiles, EveryOggStreamHasASerialOfItsOwnSoJoinedFilesStayAChain) {
    const std::string in = dir.File("in.wav");
    WriteToneWave(in, 44100, 2, 100000);
    std::string joined;
    std::vector<uint32_t> serials;
    for (const char* name : {"1.ogg", "2.ogg"}) {
        // Each run records the whole 100000-frame input into its own file.
        Cli({"--fast", "--input", "file:" + in, "encoder activate OGG",
             "output file " + Quoted(dir.File(name)), "record", "wait input", "stop"});
        const std::string bytes = ReadText(dir.File(name));
        std::vector<OggPage> pages;
        ASSERT_TRUE(ReadOggPages(bytes, pages));
        // The serial is taken from each file's first page.
        serials.push_back(pages.front().serial);
        joined += bytes;
    }
    EXPECT_NE(serials[0], serials[1]);
    WriteText(dir.File("joined.ogg"), joined);
    int code = -1;
    // oggdec -Q -R writes raw PCM for the joined file to standard output quietly, passing from the
    // first stream into the second.
    const std::string pcm =
        RunProgram({"/usr/bin/oggdec", "-Q", "-R", "-o", "-", dir.File("joined.ogg")}, code);
    EXPECT_EQ(code, 0);
    // Two files × 100000 frames × 2 channels × 2 bytes is 800000 bytes, reached only if both
    // chained streams decode.
    EXPECT_EQ(pcm.size(), 2u * 100000 * 4);
}

}  // namespace
