// Recording from a chosen source of the test audio server: the monitor of its null sink, into
// which a 1 kHz tone at -6 dBFS plays. The source's own event thread delivers the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "capture/capture_devices.h"
#include "capture/chosen_wave_in.h"
#include "engine/record_server.h"
#include "test_support.h"

namespace {

std::string Send(TRecordServer& server, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(server.Command(text, result), expectedStatus) << text;
    return result;
}

bool HaveAudioServer() {
    return std::getenv("QUILLWAVE_CI_AUDIO") != nullptr;
}

// A null sink of the test audio server for one test; its monitor is a source that can be
// taken away while it is recorded.
class TExtraSink {
  public:
    explicit TExtraSink(const std::string& name) {
        int code = 0;
        module = RunProgram({"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=" + name}, code);
        while (!module.empty() && (module.back() == '\n' || module.back() == '\r'))
            module.pop_back();
        if (code != 0)
            module.clear();
    }
    ~TExtraSink() { Unload(); }
    TExtraSink(const TExtraSink&) = delete;
    TExtraSink& operator=(const TExtraSink&) = delete;

    bool Loaded() const { return !module.empty(); }
    void Unload() {
        if (module.empty())
            return;
        int code = 0;
        RunProgram({"/usr/bin/pactl", "unload-module", module}, code);
        module.clear();
    }

  private:
    std::string module;
};

// Asks until the answer to text is want, for at most limitMs.
bool AnswerBecomes(TRecordServer& server, const std::string& text,
                   const std::function<bool(const std::string&)>& want, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string result;
    for (;;) {
        server.Command(text, result);
        if (want(result))
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(ChosenDevice, TheMonitorIsListedAndFoundByItsDescription) {
    if (!HaveAudioServer())
        GTEST_SKIP() << "no test audio server running";
    std::vector<TCaptureDevice> devices;
    std::string error;
    ASSERT_TRUE(ListCaptureDevices(devices, error)) << error;
    std::string description;
    for (const TCaptureDevice& d : devices) {
        if (d.name == "ci_null.monitor")
            description = d.description;
    }
    ASSERT_EQ(description.rfind("Monitor of ", 0), 0u) << description;
    std::string name;
    EXPECT_TRUE(ResolveCaptureDevice(description, name, error)) << error;
    EXPECT_EQ(name, "ci_null.monitor");
    EXPECT_FALSE(ResolveCaptureDevice("no such source", name, error));
    EXPECT_NE(error.find("\"no such source\""), std::string::npos) << error;
}

TEST(ChosenDevice, RecordsTheMonitorAndKeepsItsLastAudioAtTheStop) {
    if (!HaveAudioServer())
        GTEST_SKIP() << "no test audio server running";
    TempDir dir;
    TRecordServer server(ChosenWaveInFactory([] { return std::string("ci_null.monitor"); }));
    Send(server, "encoder activate WACM");
    Send(server, "filter add 0 stats");
    Send(server, "output file \"" + dir.File("m.wav") + "\"");
    Send(server, "record");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NEAR(std::atoi(Send(server, "filter command 0 get peak").c_str()), 16423, 300);
    Send(server, "pause");
    Send(server, "resume");
    const long beforeStop = std::atol(Send(server, "statistics get stream time").c_str());
    Send(server, "stop");
    EXPECT_EQ(Send(server, "get error"), "");
    // What was captured up to the stop reaches the file: more than the ring had taken before it.
    const std::vector<int16_t> samples = JudgeDecode("sox", dir.File("m.wav"));
    EXPECT_GE(static_cast<long>(samples.size() / 2) * 1000 / 44100, beforeStop);
}

TEST(ChosenDevice, AnAbsentSourceFailsTheStartNamingIt) {
    if (!HaveAudioServer())
        GTEST_SKIP() << "no test audio server running";
    TRecordServer server(ChosenWaveInFactory([] { return std::string("ci_null.nothing"); }));
    Send(server, "encoder activate NULL");
    Send(server, "record", 11);
    const std::string error = Send(server, "get error");
    // The reason leads: it is not there.
    EXPECT_EQ(error.rfind("The input device \"ci_null.nothing\" is not there: ", 0), 0u) << error;
    EXPECT_EQ(server.State(), rsIdle);
}

TEST(ChosenDevice, ASourceThatGoesAwayEndsTheRecordingInsteadOfMovingToAnother) {
    if (!HaveAudioServer())
        GTEST_SKIP() << "no test audio server running";
    TExtraSink sink("qa_lost");
    ASSERT_TRUE(sink.Loaded());
    TempDir dir;
    TRecordServer server(ChosenWaveInFactory([] { return std::string("qa_lost.monitor"); }));
    Send(server, "encoder activate WACM");
    Send(server, "output file \"" + dir.File("lost.wav") + "\"");
    Send(server, "record");
    ASSERT_TRUE(AnswerBecomes(
        server, "statistics get stream time", [](const std::string& ms) { return std::atol(ms.c_str()) > 0; },
        10000));
    sink.Unload();
    // The server's default source still plays a tone: the recording must not go on with it.
    EXPECT_TRUE(AnswerBecomes(
        server, "get failed", [](const std::string& r) { return r == "1"; }, 10000));
    EXPECT_EQ(Send(server, "get error"), "The audio device stopped delivering audio.");
    Send(server, "stop");
    EXPECT_EQ(server.State(), rsIdle);
    // The file is finished with what came before, and none of the other source's tone.
    const std::vector<int16_t> samples = JudgeDecode("sox", dir.File("lost.wav"));
    ASSERT_FALSE(samples.empty());
    int peak = 0;
    for (const int16_t v : samples)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_EQ(peak, 0);
}

}  // namespace
