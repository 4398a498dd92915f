// The rules of a recording, as the window and the console both have them: a full drive, a file
// size limit, time and size limits, slices and failures.
#include "engine/recording_session.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/simulated_input.h"
#include "encoders/tag_set.h"
#include "engine/filter_slots.h"
#include "engine/record_server.h"
#include "os/free_space.h"
#include "test_support.h"

namespace {

std::string Send(TRecordServer& server, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(server.Command(text, result), expectedStatus) << text;
    return result;
}

// A fast tone that stands still until it is let on.
TWaveInFactory HeldTone() {
    TSimulatedSource source;
    EXPECT_TRUE(TSimulatedSource::Parse("tone:1000:-6", source));
    return [source] {
        auto input = std::make_unique<TSimulatedInput>(source, true);
        input->HoldAt(0);
        return std::unique_ptr<TWaveInDevice>(std::move(input));
    };
}

struct TRun {
    std::vector<std::string> files;
    TSessionVerdict stop;  // the verdict that ended it; kNone when the time ran out
    std::vector<TSessionVerdict> continued;
};

// Records up to seconds of the tone, a second of audio at a time, looking after each second as a
// frontend does and carrying the verdict out; the next file is part-N.wav.
TRun Record(TRecordServer& server, TRecordingSession& session, const TempDir& dir, const std::string& first,
            int seconds) {
    TRun run;
    run.files.push_back(first);
    Send(server, "encoder activate WACM");
    Send(server, "output file \"" + first + "\"");
    Send(server, "record");
    auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
    EXPECT_NE(input, nullptr);
    const int64_t rate = server.FilterSlots().getInputFormat()->Rate;
    for (int s = 1; s <= seconds && input != nullptr; ++s) {
        input->HoldAt(static_cast<uint64_t>(s * rate));
        while (server.State() != rsIdle &&
               !(std::stoll(Send(server, "statistics get stream time")) >= s * 1000 &&
                 server.IsPipelineDrained()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const TSessionVerdict v = session.Check(1000);
        if (v.action == TSessionAction::kStop) {
            run.stop = v;
            break;
        }
        if (v.action != TSessionAction::kNone) {
            run.continued.push_back(v);
            run.files.push_back(dir.File("part-" + std::to_string(run.files.size()) + ".wav"));
            Send(server, "output file \"" + run.files.back() + "\"");
        }
    }
    Send(server, "stop");
    return run;
}

}  // namespace

TEST(RecordingSession, LimitsAndSlicesStopOrContinueInTheNextFile) {
    constexpr int64_t kSecondBytes = 44100 * 4;
    struct Case {
        const char* name;
        int64_t outputLimit;
        TSessionLimits limits;
        int seconds;
        int64_t recorded;  // seconds in all the files
        size_t files;
        TSessionCause stop;
        int64_t largestFile;  // no file is larger (a WAVE header is under 100 bytes)
    };
    // Besides its header every file carries a LIST/INFO chunk with its start and the program.
    const auto kInfoBytes =
        static_cast<int64_t>(12 + (8 + 26) + (8 + ((EncoderTagText().size() + 2) & ~size_t{1})));
    const Case cases[] = {
        {"output limit", 1000000, {}, 12, 12, 3, TSessionCause::kNone, 999999},
        {"time slice", 0, {0, 0, 3, 0}, 10, 10, 4, TSessionCause::kNone, 3 * kSecondBytes + 100},
        {"size slice", 0, {0, 0, 0, 500000}, 8, 8, 3, TSessionCause::kNone, 3 * kSecondBytes + 100},
        {"time limit", 0, {4, 0, 0, 0}, 10, 4, 1, TSessionCause::kTimeLimit, 4 * kSecondBytes + 100},
        {"size limit", 0, {0, 600000, 0, 0}, 10, 4, 1, TSessionCause::kSizeLimit, 4 * kSecondBytes + 100},
        {"limit before slice", 0, {5, 0, 2, 0}, 10, 5, 3, TSessionCause::kTimeLimit, 2 * kSecondBytes + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TRecordServer server(HeldTone());
        TRecordingSession session(server);
        session.SetLimits(c.limits);
        Send(server, "output limit " + std::to_string(c.outputLimit));
        const TRun run = Record(server, session, dir, dir.File("take.wav"), c.seconds);
        EXPECT_EQ(run.files.size(), c.files);
        EXPECT_EQ(run.stop.cause, c.stop);
        int64_t frames = 0;
        for (const std::string& file : run.files) {
            EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(file)), c.largestFile + kInfoBytes)
                << file;
            frames += static_cast<int64_t>(JudgeDecode("sox", file).size()) / 2;
        }
        // Nothing lost between the files.
        EXPECT_EQ(frames, c.recorded * 44100);
        if (c.outputLimit > 0) {
            ASSERT_FALSE(run.continued.empty());
            EXPECT_EQ(
                run.continued[0].NextFileSentence("take.wav", "part-1.wav"),
                "Each file of the recording is kept below 1000000 bytes (\"output limit\"); the recording "
                "continues in \"part-1.wav\".");
        }
    }
}

TEST(RecordingSession, StopsBeforeAFullDriveKeepingTheReserve) {
    TempDir dir;
    const std::string mountPoint = dir.File("small");
    std::filesystem::create_directories(mountPoint);
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=6m") != 0)
        GTEST_SKIP() << "a small file system can be mounted only by root";
    {
        TRecordServer server(HeldTone());
        TRecordingSession session(server);
        const std::string name = mountPoint + "/take.wav";
        const TRun run = Record(server, session, dir, name, 60);
        EXPECT_EQ(run.stop.cause, TSessionCause::kDiskReserve);
        // "Recording stopped: less than N seconds of space left on the drive of "<name>" (K KiB free)."
        const std::string& said = run.stop.sentence;
        const std::string lead = "Recording stopped: less than ";
        const std::string drive = " seconds of space left on the drive of \"" + name + "\" (";
        const size_t seconds = said.find(drive);
        EXPECT_EQ(said.rfind(lead, 0), 0u) << said;
        EXPECT_NE(seconds, std::string::npos) << said;
        EXPECT_GT(seconds, lead.size()) << said;
        const std::string tail = " KiB free).";
        EXPECT_TRUE(said.size() > tail.size() &&
                    said.compare(said.size() - tail.size(), tail.size(), tail) == 0)
            << said;
        EXPECT_EQ(Send(server, "get failed"), "0");
        EXPECT_GE(FreeBytesFor(name), int64_t{2} * 1024 * 1024);
        EXPECT_GT(JudgeDecode("sox", name).size(), 44100u * 2);
    }
    ::umount(mountPoint.c_str());
}

TEST(RecordingSession, AFailedWriteStopsWithItsReason) {
    TempDir dir;
    TRecordServer server(HeldTone());
    TRecordingSession session(server);
    TFileSizeLimit limit(300000);
    if (!limit.Active())
        GTEST_SKIP() << "no file size limit here";
    const TRun run = Record(server, session, dir, dir.File("take.wav"), 5);
    EXPECT_EQ(run.stop.cause, TSessionCause::kFailure);
    EXPECT_FALSE(run.stop.sentence.empty());
    EXPECT_EQ(run.stop.sentence, Send(server, "get error"));
}

TEST(RecordingSession, LostAudioIsToldByWhereItWent) {
    struct {
        int64_t lostMs, silenceMs;
        const char* said;
    } cases[] = {
        {150, 150, "the device had gaps (overruns), each filled with silence in the file"},
        {150, 0, "the program was held up and its buffer overflowed, so that audio is missing from the file"},
        {1500, 500,
         "0.500 s in gaps of the device, filled with silence, and 1.000 s in buffer overflows, missing "
         "from the file"},
        // A count read a moment later than the other is never more than all.
        {100, 180, "the device had gaps (overruns), each filled with silence in the file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRecordingSession::LossKinds(c.lostMs, c.silenceMs), c.said)
            << c.lostMs << " " << c.silenceMs;
}

TEST(RecordingSession, NothingToSayWithoutARecording) {
    TRecordServer server(HeldTone());
    TRecordingSession session(server);
    session.SetLimits({1, 1, 1, 1});
    EXPECT_EQ(session.Check(1000).action, TSessionAction::kNone);
    EXPECT_EQ(session.DropoutSentence(true), "");
}

// The console keeps the same rules: a nearly full drive ends the script with a sentence and
// status 1; "output limit" continues in numbered files with a sentence each and status 0.
TEST(RecordingSession, TheConsoleKeepsTheRulesAndTellsThem) {
    TempDir dir;
    const std::string mountPoint = dir.File("small");
    std::filesystem::create_directories(mountPoint);
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=6m") != 0)
        GTEST_SKIP() << "a small file system can be mounted only by root";
    struct Case {
        const char* limit;
        int exitCode;
        std::vector<std::string> files;
        const char* told;  // the first line on standard error begins so
    };
    const Case cases[] = {
        {"output limit 0", 1, {"take.wav"}, "quillwave-cli: Recording stopped: less than "},
        {"output limit 1000000",
         0,
         {"take-1.wav", "take-2.wav", "take.wav"},
         "quillwave-cli: Each file of the recording is kept below 1000000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string name = mountPoint + "/take.wav";
        int code = -1;
        std::string errors;
        const std::string seconds = c.exitCode == 0 ? "12000" : "60000";
        RunProgram({CliPath(), "--fast", "--input", "tone:1000:-6", "encoder activate WACM", c.limit,
                    "output file \"" + name + "\"", "record", "wait time " + seconds},
                   code, {"XDG_CONFIG_HOME=" + dir.Path()}, "", &errors);
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(errors.rfind(c.told, 0), 0u) << errors;
        EXPECT_GE(FreeBytesFor(name), int64_t{2} * 1024 * 1024);
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(mountPoint)) {
            files.push_back(e.path().filename().string());
            if (c.exitCode == 0) {
                EXPECT_LT(std::filesystem::file_size(e.path()), 1000000u) << e.path();
            }
            EXPECT_GT(JudgeDecode("sox", e.path().string()).size(), 44100u * 2) << e.path();
        }
        for (const std::string& file : files)
            std::filesystem::remove(mountPoint + "/" + file);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
    }
    ::umount(mountPoint.c_str());
}

namespace {

// The window's batch limits as the console's options: slices go on quietly in numbered files, and
// a limit the script set ends the recording as asked, with status 0.
TEST(RecordingSession, TheConsolesLimitsAndSlicesAreTheWindows) {
    TempDir dir;
    const std::string name = dir.File("take.wav");
    int code = -1;
    std::string errors;
    RunProgram({CliPath(), "--fast", "--timeslice", "2", "--timelimit=5", "--input", "tone:1000:-6",
                "encoder activate WACM", "output file \"" + name + "\"", "record", "wait time 60000"},
               code, {"XDG_CONFIG_HOME=" + dir.Path()}, "", &errors);
    EXPECT_EQ(code, 0) << errors;
    EXPECT_EQ(errors, "");
    const struct {
        const char* file;
        size_t seconds;
    } expected[] = {{"take.wav", 2}, {"take-1.wav", 2}, {"take-2.wav", 1}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        // Samples of both channels at 44.1 kHz.
        EXPECT_EQ(JudgeDecode("sox", dir.File(e.file)).size(), e.seconds * 44100 * 2);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("take-3.wav")));

    for (const char* wrong : {"--timelimit=0", "--sizeslice=x", "--timeslice"}) {
        SCOPED_TRACE(wrong);
        RunProgram({CliPath(), wrong}, code, {"XDG_CONFIG_HOME=" + dir.Path()}, "", &errors);
        EXPECT_EQ(code, 2);
    }
}

}  // namespace
