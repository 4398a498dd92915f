// Failed writes of the output file: told as a sentence, never recorded into nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/simulated_input.h"
#include "core/engine_error.h"
#include "encoders/ogg_converter.h"
#include "engine/record_server.h"
#include "io/write_error.h"
#include "ogg_pages.h"
#include "test_support.h"

namespace {

// Sends one console command and checks its status against expectedStatus, which is 0 unless the
// caller asks otherwise. The command text is streamed into the failure message so a failing step
// names itself. The command's text answer is returned so callers can compare it.
std::string Send(TRecordServer& server, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(server.Command(text, result), expectedStatus) << text;
    return result;
}

TWaveInFactory FastTone() {
    TSimulatedSource source;
    EXPECT_TRUE(TSimulatedSource::Parse("tone:1000:-6", source));
    // Each call of the factory builds a fresh TSimulatedInput from the source copied into the
    // lambda, so the server can make a device every time it needs one.
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, true)); };
}

// Deterministic stereo noise, two values per frame. A linear congruential generator seeded with
// 777 supplies them; the top 16 bits of each state (0..65535) are shifted down by 32768 into the
// int16 range.
std::vector<int16_t> Noise(int frames) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    uint32_t x = 777;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768);
    }
    return s;
}

// A file system of a few pages, so a recording fills it within a moment.
class TinyFileSystem {
  public:
    explicit TinyFileSystem(const std::string& path) : path(path) {
        std::filesystem::create_directories(path);
        // Mounting needs an effective user id of 0. The && means mount is not even tried
        // otherwise, and a failed mount also leaves mounted false, which makes the tests below
        // skip.
        mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=96k") == 0;
    }
    ~TinyFileSystem() {
        // Unmounts only what this object mounted, so the unmounted case leaves the plain directory
        // alone.
        if (mounted)
            ::umount(path.c_str());
    }
    bool Mounted() const { return mounted; }

  private:
    std::string path;
    bool mounted = false;
};

}  // namespace

TEST(WriteFailure, AFileThatTakesNothingFailsAtOpenWithTheReason) {
    TempDir dir;
    TOggConverter c;
    try {
        // /dev/full refuses every write with ENOSPC, so Open must throw an EEngineError whose text
        // is WriteErrorText for that path and errno.
        c.Open("/dev/full", 16384);
        FAIL() << "the headers went nowhere without a word";
    } catch (const EEngineError& e) {
        EXPECT_EQ(std::string(e.what()), WriteErrorText("/dev/full", ENOSPC));
    }
    EXPECT_FALSE(c.IsOpen());
    // Nothing of the failed stream is left behind: the next file works.
    ASSERT_TRUE(c.Open(dir.File("next.ogg"), 16384));
    c.Close();
    std::vector<OggPage> pages;
    EXPECT_TRUE(ReadOggPages(ReadText(dir.File("next.ogg")), pages));
}

TEST(WriteFailure, ASwitchToAFileThatCannotBeMadeKeepsTheOldOne) {
    TempDir dir;
    TOggConverter c;
    ASSERT_TRUE(c.Open(dir.File("a.ogg"), 16384));
    const auto noise = Noise(44100);
    // Byte count: 44100 stereo frames give 88200 int16 values, so 176400 bytes.
    c.Write(noise.data(), static_cast<int>(noise.size() * 2));
    // The folder "missing" does not exist under dir, so the new file cannot be created and the
    // switch reports false.
    EXPECT_FALSE(c.SwitchFile(dir.File("missing/b.ogg")));
    ASSERT_TRUE(c.IsOpen());
    c.Write(noise.data(), static_cast<int>(noise.size() * 2));
    c.Close();
    std::vector<OggPage> pages;
    ASSERT_TRUE(ReadOggPages(ReadText(dir.File("a.ogg")), pages));
    ASSERT_FALSE(pages.empty());
    // Flag 4 on an Ogg page marks the end of the stream, so the old file was closed properly.
    EXPECT_EQ(pages.back().flags & 4, 4);
    // Two writes of 44100 frames reach 88200; the bound 84104 lies above 44100, so audio written
    // after the failed switch must have gone into a.ogg.
    EXPECT_GE(pages.back().granule, 2 * 44100 - 4096);
}

TEST(WriteFailure, RecordingToAFullDeviceDoesNotStartAndSaysWhy) {
    TempDir dir;
    TRecordServer server(FastTone());
    Send(server, "encoder activate OGG");
    Send(server, "output file \"/dev/full\"");
    // The start fails with status 11; the checks below show nothing was left recording.
    Send(server, "record", 11);
    EXPECT_EQ(Send(server, "get recording"), "0");
    EXPECT_EQ(Send(server, "get error"), WriteErrorText("/dev/full", ENOSPC));
    // The converter was left clean: a recording elsewhere starts.
    Send(server, "output file \"" + dir.File("good.ogg") + "\"");
    Send(server, "record");
    // Waits until some audio has been counted into the file before stopping, so the size check
    // below has something to measure.
    while (Send(server, "statistics get file time") == "0")
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Send(server, "stop");
    EXPECT_EQ(Send(server, "get error"), "");
    EXPECT_GT(std::filesystem::file_size(dir.File("good.ogg")), 4000u);
}

// An APE file's layout does not fit: the start says why and leaves nothing, an old file as it was.
TEST(WriteFailure, AnApeStartOnAFullFileSystemSaysWhyAndLeavesNothing) {
    TempDir dir;
    TinyFileSystem fs(dir.File("tiny"));
    if (!fs.Mounted())
        GTEST_SKIP() << "a small file system can be mounted only by root";
    WriteText(dir.File("tiny/old.ape"), "old");
    // Both a new name and the name of an existing file are tried against the same full file
    // system.
    for (const std::string name : {"new.ape", "old.ape"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File("tiny/" + name);
        int code = -1;
        // The console, beside which the encoder library is found.
        const std::string out = RunProgram({CliPath(), "--input", "tone", "encoder activate MONK",
                                            "output file \"" + path + "\"", "record", "get error"},
                                           code, {"XDG_CONFIG_HOME=" + dir.Path()});
        // One line per command, each a status and a tab before the answer. The first two commands
        // succeed, record returns 11, and get error answers with the ENOSPC sentence.
        EXPECT_EQ(out, "0\t\n0\t\n11\t\n0\t" + WriteErrorText(path, ENOSPC) + "\n");
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.File("tiny")))
            left.push_back(e.path().filename().string());
        // Only old.ape is left, so a failed start removes whatever it created, including anything
        // made while trying to replace old.ape.
        EXPECT_EQ(left, std::vector<std::string>{"old.ape"});
    }
    // The existing file keeps its content even after a failed start under its own name.
    EXPECT_EQ(ReadText(dir.File("tiny/old.ape")), "old");
}

TEST(WriteFailure, AFullFileSystemIsToldAndTheFileKeepsWhatWasWritten) {
    TempDir dir;
    TinyFileSystem fs(dir.File("tiny"));
    if (!fs.Mounted())
        GTEST_SKIP() << "a small file system can be mounted only by root";
    const std::string path = dir.File("tiny/full.ogg");
    TRecordServer server(FastTone());
    Send(server, "encoder activate OGG");
    Send(server, "output file \"" + path + "\"");
    Send(server, "record");
    std::string error;
    // Polls every 10 ms, up to 3000 times (about 30 seconds), until the server reports an error.
    for (int i = 0; i < 3000 && error.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        error = Send(server, "get error");
    }
    EXPECT_EQ(error, WriteErrorText(path, ENOSPC));
    // What the statistics count has reached the disk.
    const std::string counted = Send(server, "statistics get stream size");
    // The byte count in the statistics must not exceed the file's size on disk.
    EXPECT_LE(std::stoll(counted), static_cast<long long>(std::filesystem::file_size(path)));
    Send(server, "stop");
    // Stopping keeps the recorded error instead of clearing or replacing it.
    EXPECT_EQ(Send(server, "get error"), error);
    // Whole pages up to the failure: the file decodes that far.
    const std::string bytes = ReadText(path);
    std::vector<OggPage> pages;
    // The return value is not asserted. The test then requires more than three parsed pages and a
    // positive granule on the last one.
    ReadOggPages(bytes, pages);
    EXPECT_GT(pages.size(), 3u);
    EXPECT_GT(pages.back().granule, 0);
}

TEST(WriteFailure, ARecordingWhoseFileOrFolderIsDeletedFailsWithASentence) {
    // Runs once deleting only the file and once deleting its whole folder.
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "the folder" : "the file");
        TempDir dir;
        std::filesystem::create_directory(dir.File("sub"));
        const std::string path = dir.File("sub/gone.ogg");
        TRecordServer server(FastTone());
        Send(server, "encoder activate OGG");
        Send(server, "output file \"" + path + "\"");
        Send(server, "record");
        // Deleting only after audio has been counted means the recording is writing when the file
        // vanishes.
        while (Send(server, "statistics get file time") == "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (wholeFolder)
            std::filesystem::remove_all(dir.File("sub"));
        else
            std::filesystem::remove(path);
        // Polls for the failed flag every 10 ms, for about 30 seconds at most.
        for (int i = 0; i < 3000 && Send(server, "get failed") != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Send(server, "get error"),
                  "Could not write to \"" + path + "\": the file was deleted while it was being recorded.");
        Send(server, "stop");
        // The failed flag still reads 1 after stop.
        EXPECT_EQ(Send(server, "get failed"), "1");
    }
}

namespace {

// A finite input that counts as a device that stopped once it has delivered everything.
class TEndingInput : public TSimulatedInput {
  public:
    using TSimulatedInput::TSimulatedInput;
    // Reports delivering until the finite source runs out, so the server then sees a device that
    // stopped.
    bool IsDelivering() override { return !IsExhausted(); }
};

}  // namespace

// The write that failed is the cause; the device that stopped afterwards is not what is told.
TEST(WriteFailure, TheFirstFailureIsToldNotTheDeviceThatStoppedAfterIt) {
    TempDir dir;
    TSimulatedSource source;
    ASSERT_TRUE(TSimulatedSource::Parse("tone:1000:-6,length=2", source));
    TRecordServer server([source] { return std::unique_ptr<TWaveInDevice>(new TEndingInput(source, true)); });
    const std::string name = dir.File("a.wav");
    Send(server, "encoder activate WACM");
    Send(server, "output file \"" + name + "\"");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write fails with EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit drops, to 65536 bytes; the hard limit is kept, so restoring the saved
    // limits later is allowed.
    limited.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Send(server, "record");
    auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
    ASSERT_NE(input, nullptr);
    // Waits until the input is used up and the pipeline has drained, so both the failed write and
    // the stopped device have happened before stop.
    while (!(input->IsExhausted() && server.IsPipelineDrained()))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Send(server, "stop");
    // The limit and the handler are restored before the assertions, so a failed expectation cannot
    // leave them set.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // The error is the EFBIG write failure, not the later stop of the device.
    EXPECT_EQ(Send(server, "get error"), WriteErrorText(name, EFBIG));
    EXPECT_EQ(Send(server, "get failed"), "1");
}
