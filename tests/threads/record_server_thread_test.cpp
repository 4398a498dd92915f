#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "platform/queued_wave_in.h"
#include "platform/simulated_input.h"
#include "server/record_server.h"
#include "test_support.h"

namespace {

std::string Send(TRecordServer& server, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(server.Command(text, result), expectedStatus) << text;
    return result;
}

TWaveInFactory Simulated(const std::string& text, bool fast) {
    TSimulatedSource source;
    EXPECT_TRUE(TSimulatedSource::Parse(text, source)) << text;
    return [source, fast] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, fast)); };
}

void WaitForInput(TRecordServer& server) {
    auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
    ASSERT_NE(input, nullptr);
    while (!(input->IsExhausted() && server.IsPipelineDrained())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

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
    EXPECT_GE(streamMs, wallMs - 600);
    Send(server, "stop");
}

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
    EXPECT_LE(ms, 700 + 3 * 272);
    Send(server, "stop");
}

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
    Send(unformatted, "record");
    Send(unformatted, "stop");
}

TEST(RecordServerPipeline, TheAudioPathAllocatesNothingWhileRecording) {
    TRecordServer server(Simulated("tone", true));
    Send(server, "encoder activate NULL");
    Send(server, "filter add 0 stats");
    Send(server, "filter add 1 norm");
    Send(server, "record");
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
    bool IsDelivering() override { return false; }
};

TEST(RecordServerPipeline, ASilentDeviceIsReportedUntilTheNextRecording) {
    bool silent = true;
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
    EXPECT_EQ(Send(server, "get error"), "The audio device stopped delivering audio.");
    silent = false;
    Send(server, "record");
    EXPECT_EQ(Send(server, "get error"), "");
    Send(server, "stop");
}

}  // namespace
