/*
 * Tests drive a TRecordServer only through its text commands, with simulated capture devices built
 * by a factory it calls for each recording. Send checks the status of each command and returns its
 * answer. Tests with a fast input call WaitForInput before reading statistics, so that every
 * buffer has passed the pipeline. A chain gets its format from "encoder activate", and a record
 * sent before it is refused with 11. Timed tests compare stream time with wall time and allow for
 * audio that waits in whole buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "capture/queued_wave_in.h"
#include "capture/simulated_input.h"
#include "engine/record_server.h"
#include "test_support.h"

namespace {

// A wrong status is reported together with the command text, but the test goes on and the answer
// is still returned.
std::string Send(TRecordServer& server, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(server.Command(text, result), expectedStatus) << text;
    return result;
}

// The description is parsed once, and the factory copies the parsed source and the fast flag. Each
// device the server asks for therefore starts the same signal from its beginning.
TWaveInFactory Simulated(const std::string& text, bool fast) {
    TSimulatedSource source;
    EXPECT_TRUE(TSimulatedSource::Parse(text, source)) << text;
    return [source, fast] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, fast)); };
}

// Polls every 2 ms with no time limit, until the input has run out and the pipeline is drained. If
// the ASSERT fails, it leaves only this helper, not the test.
void WaitForInput(TRecordServer& server) {
    auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
    ASSERT_NE(input, nullptr);
    while (!(input->IsExhausted() && server.IsPipelineDrained())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Status 10 answers a command that does not fit the state: record while recording, resume while
// not paused, pause while paused, and the buffer percent once stopped. A second stop is still
// answered with 0.
TEST(RecordServerPipeline, StateMachineWithASimulatedDevice) {
    TRecordServer server(Simulated("tone:1000:-6", false));
    Send(server, "encoder activate NULL");
    Send(server, "filter add 0 stats");
    Send(server, "record");
    Send(server, "record", 10);
    Send(server, "resume", 10);
    EXPECT_EQ(Send(server, "get recording"), "1");
    EXPECT_EQ(Send(server, "get paused"), "0");
    Send(server, "pause");
    EXPECT_EQ(Send(server, "get paused"), "1");
    EXPECT_EQ(Send(server, "get recording"), "1");
    Send(server, "pause", 10);
    Send(server, "resume");
    Send(server, "output file \"x.ogg\"");  // the null converter switches to anything
    EXPECT_EQ(server.OutputFileName(), "x.ogg");
    Send(server, "stop");
    EXPECT_EQ(Send(server, "get recording"), "0");
    Send(server, "statistics get buffer percent", 10);
    Send(server, "stop");
}

// A tone at -6 dB peaks at about half of full scale, and the stats filter in slot 0 reports it
// within 2.
TEST(RecordServerPipeline, ToneLevelAndStreamTimeFollowTheClock) {
    TRecordServer server(Simulated("tone:1000:-6", false));
    Send(server, "encoder activate NULL");
    Send(server, "filter add 0 stats");
    const auto start = std::chrono::steady_clock::now();
    Send(server, "record");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int peak = std::atoi(Send(server, "filter command 0 get peak").c_str());
    EXPECT_NEAR(peak, 16423, 2);
    const long streamMs = std::atol(Send(server, "statistics get stream time").c_str());
    const long wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Whole buffers of 272 ms reach the ring.
    EXPECT_LE(streamMs, wallMs);
    // A 48000-byte buffer of 44.1 kHz 16-bit stereo holds 272 ms, so up to two of them plus slack
    // may wait outside the ring.
    EXPECT_GE(streamMs, wallMs - 600);
    Send(server, "stop");
}

// Without the stats filter, stream time counts only what reached the ring, so it stays "0" through
// the whole pause.
TEST(RecordServerPipeline, PausedAudioNeverReachesTheRing) {
    TRecordServer server(Simulated("tone", false));
    Send(server, "encoder activate NULL");
    Send(server, "record");
    Send(server, "pause");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(Send(server, "statistics get stream time"), "0");
    Send(server, "resume");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const long ms = std::atol(Send(server, "statistics get stream time").c_str());
    // Buffers go on filling while paused; the one completed after the resume is delivered.
    EXPECT_GT(ms, 0);
    // The bound is the 700 ms waited, plus up to three whole buffers, counting the one that filled
    // during the pause.
    EXPECT_LE(ms, 700 + 3 * 272);
    Send(server, "stop");
}

// 441000 frames at 44100 Hz give exactly 10000 ms in both the stream and the file. No overflow
// shows the fast input never outran the stats and norm filters.
TEST(RecordServerPipeline, AFastFileIsRecordedExactlyWithoutOverflow) {
    TempDir dir;
    const std::string wav = dir.File("ten.wav");
    WriteToneWave(wav, 44100, 2, 441000);
    TRecordServer server(Simulated("file:" + wav, true));
    Send(server, "encoder activate NULL");
    Send(server, "filter add 0 stats");
    Send(server, "filter add 1 norm");
    Send(server, "record");
    WaitForInput(server);
    EXPECT_EQ(Send(server, "statistics get stream time"), "10000");
    EXPECT_EQ(Send(server, "statistics get file time"), "10000");
    EXPECT_EQ(Send(server, "statistics get buffer overflows"), "0");
    Send(server, "stop");
}

TEST(RecordServerPipeline, OverrunsBecomeSilenceInTheFileMarkedInItsLabelFile) {
    TempDir dir;
    // Three seconds of tone; at 1 s and at 2 s the device loses 250 ms.
    TRecordServer server(Simulated("tone:1000:-6,length=3,overrun=1/250", true));
    // The WACM encoder writes the file, so the silence that fills each gap can be read back from
    // it.
    Send(server, "encoder activate WACM");  // PCM, 44.1 kHz stereo
    Send(server, "output file \"" + dir.File("a.wav") + "\"");
    Send(server, "record");
    WaitForInput(server);
    EXPECT_EQ(Send(server, "statistics get dropouts count"), "2");
    EXPECT_EQ(Send(server, "statistics get dropouts time"), "500");
    EXPECT_EQ(Send(server, "statistics get dropouts silence"), "500");
    EXPECT_EQ(Send(server, "statistics get stream time"), "3000");
    Send(server, "stop");

    // 16-bit stereo takes 4 bytes a frame, so three seconds give 529200 bytes of data.
    const std::string data = RiffDataChunk(ReadText(dir.File("a.wav")));
    ASSERT_EQ(data.size(), 3u * 44100 * 4);  // as long as the source ran, gaps included
    std::vector<int16_t> samples(data.size() / 2);
    std::memcpy(samples.data(), data.data(), data.size());
    // Positions are in seconds and samples are interleaved left and right, so 1.0 s starts at
    // sample index 88200.
    auto loudest = [&](double from, double to) {
        int peak = 0;
        for (size_t i = static_cast<size_t>(from * 44100) * 2; i < static_cast<size_t>(to * 44100) * 2; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        return peak;
    };
    EXPECT_EQ(loudest(1.0, 1.25), 0);
    EXPECT_EQ(loudest(2.0, 2.25), 0);
    EXPECT_GT(loudest(0.0, 1.0), 16000);
    EXPECT_GT(loudest(1.25, 2.0), 16000);
    EXPECT_GT(loudest(2.25, 3.0), 16000);
    // Each dropout is one line giving its start and end in seconds, separated by a tab.
    EXPECT_EQ(ReadText(dir.File("a.wav.labels.txt")),
              "1.000000\t1.250000\tdropout\n2.000000\t2.250000\tdropout\n");
}

TEST(RecordServerPipeline, TheOutputsFileSystemIsAnsweredWhileRecording) {
    TempDir dir;
    TRecordServer server(Simulated("silence,length=20", true));
    Send(server, "encoder activate WACM");
    Send(server, "output file \"" + dir.File("a.wav") + "\"");
    Send(server, "output limit 1000000");
    Send(server, "record");
    // Right after the start the reserve answers 2097152. Once the source has run, it answers 15 s
    // of the measured byte rate.
    EXPECT_EQ(Send(server, "statistics get disk reserve"), "2097152");
    WaitForInput(server);
    EXPECT_GT(std::atoll(Send(server, "statistics get disk free").c_str()), 0);
    // 20 s of 176400 bytes a second: the reserve is 15 s of it, and the time left follows.
    EXPECT_NEAR(std::atof(Send(server, "statistics get disk reserve").c_str()), 15 * 176400, 100);
    const long long left = std::atoll(Send(server, "statistics get disk time").c_str());
    EXPECT_GT(left, 0);
    // The file system here has no size limit of its own; the one set applies.
    EXPECT_EQ(Send(server, "statistics get file limit"), "1000000");
    Send(server, "output limit 0");
    EXPECT_EQ(Send(server, "statistics get file limit"), "0");
    // Asking for the disk size is answered with status 1.
    Send(server, "statistics get disk size", 1);
    Send(server, "stop");
    // No dropout happened, so no label file is written.
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.wav.labels.txt")));
}

// The NULL chain refuses a 22050 Hz mono file with 11, and the server stays idle.
TEST(RecordServerPipeline, StartFailuresAnswer11AndLeaveTheServerIdle) {
    TempDir dir;
    const std::string wav = dir.File("mono.wav");
    WriteToneWave(wav, 22050, 1, 1000);
    TRecordServer wrongFormat(Simulated("file:" + wav, true));
    Send(wrongFormat, "encoder activate NULL");
    Send(wrongFormat, "record", 11);
    EXPECT_EQ(Send(wrongFormat, "get recording"), "0");
    // Before any encoder command the chain's format is all zero: no device takes it.
    TRecordServer unformatted(Simulated("tone", true));
    Send(unformatted, "record", 11);
    Send(unformatted, "get recording");
    Send(unformatted, "encoder get count");
    // With no encoder activated, the second record is expected to succeed once only "encoder get
    // count" has been sent after the refusal.
    Send(unformatted, "record");
    Send(unformatted, "stop");
}

TEST(RecordServerPipeline, TheAudioPathAllocatesNothingWhileRecording) {
    TRecordServer server(Simulated("tone", true));
    Send(server, "encoder activate NULL");
    Send(server, "filter add 0 stats");
    Send(server, "filter add 1 norm");
    Send(server, "record");
    // The first 200 ms are left uncounted, so that starting the recording is not counted; only
    // steady audio flow is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    StartCountingAllocations();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long allocated = StopCountingAllocations();
    EXPECT_EQ(allocated, 0);
    const std::string ms = Send(server, "statistics get stream time");
    EXPECT_GT(std::atol(ms.c_str()), 1000);  // audio really flowed (fast input)
    Send(server, "stop");
}

}  // namespace

namespace {

// Opens and starts, then never delivers: a sound server that died.
class TSilentDevice : public TQueuedWaveIn {
  public:
    bool Open(const TWaveFormat& f, TCallback callback, void* instance) override {
        return OpenQueue(f, callback, instance);
    }
    bool Start() override { return true; }
    bool Stop() override { return true; }
    void Close() override { CloseQueue(); }
    // It is opened and started like any device, but it never delivers and reports that it is not
    // delivering.
    bool IsDelivering() override { return false; }
};

TEST(RecordServerPipeline, ASilentDeviceIsReportedUntilTheNextRecording) {
    bool silent = true;
    // The factory reads silent by reference each time it is called. After the flag is cleared, the
    // next record gets a simulated device, and that start clears the stored error.
    TRecordServer server([&silent]() -> std::unique_ptr<TWaveInDevice> {
        if (silent)
            return std::make_unique<TSilentDevice>();
        TSimulatedSource source;
        TSimulatedSource::Parse("silence", source);
        return std::make_unique<TSimulatedInput>(source, false);
    });
    Send(server, "encoder activate NULL");
    EXPECT_EQ(Send(server, "get error"), "");
    Send(server, "record");
    EXPECT_EQ(Send(server, "get error"), "The audio device stopped delivering audio.");
    Send(server, "stop");
    // The error stays after stop and is cleared only by the next record.
    EXPECT_EQ(Send(server, "get error"), "The audio device stopped delivering audio.");
    silent = false;
    Send(server, "record");
    EXPECT_EQ(Send(server, "get error"), "");
    Send(server, "stop");
}

}  // namespace
