// Recording from a chosen source of the test audio server: the monitor of its null sink, into
// which a 1 kHz tone at -6 dBFS plays. The source's own event thread delivers the audio.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/capture_devices.h"
#include "platform/chosen_wave_in.h"
#include "server/record_server.h"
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
    EXPECT_NE(error.find("\"ci_null.nothing\""), std::string::npos) << error;
    EXPECT_NE(error.find("no such source"), std::string::npos) << error;
    EXPECT_EQ(server.State(), rsIdle);
}

}  // namespace
