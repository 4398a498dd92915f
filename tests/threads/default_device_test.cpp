// Recording from the machine's default input, as the test audio server provides it: a null
// sink whose monitor plays a 1 kHz tone at -6 dBFS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/default_wave_in.h"
#include "engine/record_server.h"
#include "engine/recorder.h"
#include "test_support.h"

namespace {

std::string Send(TRecordServer& server, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(server.Command(text, result), expectedStatus) << text;
    return result;
}

TEST(DefaultDevice, RecordsTheToneOfTheAudioServer) {
    if (std::getenv("QUILLWAVE_CI_AUDIO") == nullptr)
        GTEST_SKIP() << "no test audio server running";
    TRecordServer server;
    Send(server, "encoder activate NULL");
    Send(server, "filter add 0 stats");
    Send(server, "record");
    // Two seconds of audio through the chain, however long the machine takes to get them there.
    while (std::atol(Send(server, "statistics get stream time").c_str()) < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NEAR(std::atoi(Send(server, "filter command 0 get peak").c_str()), 16423, 200);
    EXPECT_EQ(Send(server, "get error"), "");
    Send(server, "stop");
}

struct Captured {
    std::mutex lock;
    std::vector<int> sizes;
};

void Collect(void* context, const uint8_t*, int byteCount) {
    auto* c = static_cast<Captured*>(context);
    std::lock_guard<std::mutex> guard(c->lock);
    c->sizes.push_back(byteCount);
}

TEST(DefaultDevice, TransfersFillWholeBuffersAndAStopEndsWhereItWasAsked) {
    if (std::getenv("QUILLWAVE_CI_AUDIO") == nullptr)
        GTEST_SKIP() << "no test audio server running";
    auto owned = DefaultWaveInFactory()();
    auto* device = static_cast<TDefaultWaveIn*>(owned.get());
    TRecorder recorder({44100, 16, 2}, 4, 48000, std::move(owned));
    Captured captured;
    recorder.SetOnData(&Collect, &captured);
    ASSERT_TRUE(recorder.Start()) << device->LastError();
    // ALSA's default device captures here, so PortAudio's search of every device is not needed.
    EXPECT_STREQ(device->Backend(), "ALSA");
    // Two transfers per capture buffer: the device wakes the program once per 136 ms, and a
    // buffer goes on the moment its second transfer lands.
    EXPECT_EQ(device->TransferFrames(), 6000u);
    // Stop between two buffers: once three have arrived, and the device has had a moment to
    // capture part of the next (how long that moment really lasts does not matter).
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(captured.lock);
            if (captured.sizes.size() >= 3)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    recorder.Stop();
    std::lock_guard<std::mutex> guard(captured.lock);
    ASSERT_GE(captured.sizes.size(), 4u);
    for (size_t i = 0; i + 3 < captured.sizes.size(); ++i)
        EXPECT_EQ(captured.sizes[i], 48000) << i;
    // After the full ones: the partly filled buffer with the audio up to the stop, in whole
    // frames, then the empty ones.
    const int partial = captured.sizes[captured.sizes.size() - 3];
    EXPECT_EQ(partial % 4, 0);
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, 48000);
    EXPECT_EQ(captured.sizes[captured.sizes.size() - 2], 0);
    EXPECT_EQ(captured.sizes.back(), 0);
}

TEST(DefaultDevice, WhereAlsasDefaultCannotCaptureTheFirstDeviceThatCanRecords) {
    if (std::getenv("QUILLWAVE_CI_AUDIO") == nullptr)
        GTEST_SKIP() << "no test audio server running";
    TempDir dir;
    const std::string config = dir.File("asound.conf");
    {
        std::ofstream out(config);
        out << "pcm.!default { type hw card 99 }\npcm.server { type pulse }\n";
    }
    int code = -1;
    const std::string out = RunProgram({CliPath(), "encoder activate NULL", "filter add 0 stats", "record",
                                        "sleep 1500", "filter command 0 get peak", "get error", "stop"},
                                       code, {"ALSA_CONFIG_PATH=" + config, "XDG_CONFIG_HOME=" + dir.Path()});
    EXPECT_EQ(code, 0);
    std::istringstream lines(out);
    std::vector<std::string> answers;
    for (std::string line; std::getline(lines, line);)
        answers.push_back(line);
    ASSERT_EQ(answers.size(), 7u) << out;
    ASSERT_EQ(answers[4].rfind("0\t", 0), 0u) << out;
    EXPECT_NEAR(std::atoi(answers[4].c_str() + 2), 16423, 200) << out;
    EXPECT_EQ(answers[5], "0\t") << out;
}

TEST(DefaultDevice, WithoutAnAudioServerRecordFailsQuietly) {
    TempDir dir;
    std::string errors;
    int code = -1;
    const std::string out = RunProgram(
        {CliPath(), "encoder activate NULL", "record", "get recording"}, code,
        {"PULSE_SERVER=unix:" + dir.File("nothing-here"), "XDG_CONFIG_HOME=" + dir.Path()}, "", &errors);
    EXPECT_EQ(out, "0\t\n11\t\n0\t0\n");
    EXPECT_EQ(code, 1);
    std::istringstream lines(errors);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        ++count;
    EXPECT_LE(count, 3) << errors;
}

}  // namespace
