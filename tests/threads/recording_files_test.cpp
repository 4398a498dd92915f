// What the files of one recording hold when settings change or a cut fails while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/simulated_input.h"
#include "engine/record_server.h"
#include "test_support.h"

namespace {

std::string Send(TRecordServer& server, const std::string& text, int expectedStatus = 0) {
    std::string result;
    EXPECT_EQ(server.Command(text, result), expectedStatus) << text;
    return result;
}

// Frames of a file as an independent decoder reads them, left channel only.
std::vector<int16_t> DecodeLeft(const std::string& path) {
    int code = -1;
    std::string errors;
    const std::string pcm = RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "s16le",
                                        "-acodec", "pcm_s16le", "-ac", "2", "-"},
                                       code, {}, "", &errors);
    EXPECT_EQ(code, 0) << path << errors;
    std::vector<int16_t> left(pcm.size() / 4);
    for (size_t i = 0; i < left.size(); ++i)
        std::memcpy(&left[i], pcm.data() + 4 * i, 2);
    return left;
}

std::string Probe(const std::string& path) {
    int code = -1;
    return RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels",
                       "-of", "default=nw=1:nk=1", path},
                      code);
}

double FrequencyHz(const std::vector<int16_t>& left, int rate) {
    int crossings = 0;
    for (size_t i = 1; i < left.size(); ++i)
        crossings += left[i - 1] < 0 && left[i] >= 0;
    return left.empty() ? 0.0 : crossings * static_cast<double>(rate) / static_cast<double>(left.size());
}

class RecordingFiles : public ::testing::Test {
  protected:
    RecordingFiles()
        : server([this] {
              std::lock_guard<std::mutex> guard(sourceLock);
              TSimulatedSource s;
              TSimulatedSource::Parse(source, s);
              return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(s, true));
          }) {
        WriteToneWave(wav, 44100, 2, kFrames);  // 1 kHz
        UseSource("file:" + wav);
    }
    void UseSource(const std::string& text) {
        std::lock_guard<std::mutex> guard(sourceLock);
        source = text;
    }
    void WaitForInput() {
        auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
        ASSERT_NE(input, nullptr);
        while (!(input->IsExhausted() && server.IsPipelineDrained()))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

    static constexpr size_t kFrames = 441000;
    TempDir dir;
    const std::string wav = dir.File("in.wav");
    std::mutex sourceLock;
    std::string source;
    TRecordServer server;
};

// The encoder thread writes with the converter's settings: while a recording runs, every word
// that would change them or the active converter is refused (10) and reads are answered. A cut
// keeps the format, and the preset loads once the recording has stopped.
TEST_F(RecordingFiles, SettingsChangesWaitUntilTheRecordingHasStopped) {
    const std::string preset = dir.File("m.qwp");
    WriteText(preset,
              "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=OGG\n"
              "[Encoder Settings OGG]\nRate=22050\nChannels=1\nBPS=16\n");
    const std::string single = dir.File("ogg.qwp");
    const std::string a = dir.File("a.ogg");
    const std::string b = dir.File("b.ogg");
    Send(server, "encoder activate OGG");
    Send(server, "encoder save OGG file " + Quoted(single));
    Send(server, "filter add 0 stats");
    Send(server, "output file " + Quoted(a));
    Send(server, "record");
    // The fast input holds half way, so both files get audio (one without audio is not kept).
    auto* input = dynamic_cast<TSimulatedInput*>(server.Device());
    ASSERT_NE(input, nullptr);
    input->HoldAt(kFrames / 2);
    const struct {
        std::string text;
        int status;
    } commands[] = {
        {"encoder load preset file " + Quoted(preset), 10},
        {"encoder load OGG file " + Quoted(single), 10},
        {"encoder load all registry \"\\SOFTWARE\\Q\"", 10},
        {"encoder activate WACM", 10},
        {"encoder activate OGG", 10},
        {"encoder configure current", 10},
        {"encoder command OGG set quality 9", 10},
        {"encoder get count", 0},
        {"encoder get exists OGG", 0},
        {"encoder command current get id", 0},
        {"encoder save preset file " + Quoted(dir.File("saved.qwp")), 0},
    };
    // Sent while the encoder thread writes, so ThreadSanitizer sees any change that reaches it.
    for (int round = 0; round < 20; ++round) {
        for (const auto& c : commands)
            Send(server, c.text, c.status);
    }
    while (std::atoll(Send(server, "statistics get file time").c_str()) < 1000 || !server.IsPipelineDrained())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Send(server, "output file " + Quoted(b));
    input->HoldAt(UINT64_MAX);
    WaitForInput();
    EXPECT_EQ(Send(server, "statistics get stream time"), "10000");
    EXPECT_EQ(Send(server, "encoder command current get id"), "OGG");
    Send(server, "stop");
    EXPECT_EQ(Probe(a), "44100\n2\n");
    EXPECT_EQ(Probe(b), "44100\n2\n");
    const std::vector<int16_t> first = DecodeLeft(a);
    const std::vector<int16_t> second = DecodeLeft(b);
    EXPECT_EQ(first.size() + second.size(), kFrames);
    EXPECT_NEAR(FrequencyHz(second, 44100), 1000.0, 5.0);

    Send(server, "encoder load preset file " + Quoted(preset));
    UseSource("tone:440");
    const std::string c = dir.File("c.ogg");
    Send(server, "output file " + Quoted(c));
    Send(server, "record");
    while (Send(server, "statistics get file time") == "0")
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Send(server, "stop");
    EXPECT_EQ(Probe(c), "22050\n1\n");
}

// A cut that cannot create its file is refused before the current file is closed: the
// recording goes on into that file, and "get error" says why.
TEST_F(RecordingFiles, ACutThatFailsKeepsRecordingIntoTheOldFile) {
    WriteText(dir.File("plain"), "x");
    const std::string a = dir.File("a.ogg");
    Send(server, "encoder activate OGG");
    Send(server, "output file " + Quoted(a));
    Send(server, "record");
    const std::pair<std::string, std::string> cuts[] = {
        {dir.File("missing/b.ogg"), "Could not create \"" + dir.File("missing/b.ogg") + "\": the folder \"" +
                                        dir.File("missing") + "\" does not exist."},
        {dir.Path(), "Could not create \"" + dir.Path() + "\": it is a folder."},
        {dir.File("plain/b.ogg"), "Could not create \"" + dir.File("plain/b.ogg") + "\": \"" +
                                      dir.File("plain") + "\" is not a folder."},
    };
    for (const auto& [name, error] : cuts) {
        Send(server, "output file " + Quoted(name), csStartFailed);
        EXPECT_EQ(Send(server, "get error"), error);
        EXPECT_EQ(Send(server, "get failed"), "0");  // the recording itself is sound
        EXPECT_EQ(Send(server, "get recording"), "1");
        EXPECT_EQ(server.OutputFileName(), a);
    }
    WaitForInput();
    Send(server, "stop");
    EXPECT_EQ(DecodeLeft(a).size(), kFrames);
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// The console, too, goes on recording after a refused cut and ends with success.
TEST_F(RecordingFiles, TheConsoleGoesOnAfterARefusedCut) {
    const std::string a = dir.File("a.ogg");
    int code = -1;
    const std::string out = RunProgram(
        {CliPath(), "--fast", "--input", "file:" + wav, "encoder activate OGG", "output file " + Quoted(a),
         "record", "output file " + Quoted(dir.File("missing/b.ogg")), "get error", "wait input", "stop"},
        code, {"XDG_CONFIG_HOME=" + dir.Path()});
    EXPECT_EQ(out, "0\t\n0\t\n0\t\n11\t\n0\tCould not create \"" + dir.File("missing/b.ogg") +
                       "\": the folder \"" + dir.File("missing") + "\" does not exist.\n0\t\n0\t\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(DecodeLeft(a).size(), kFrames);
}

}  // namespace
