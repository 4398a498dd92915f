// Ogg Vorbis recordings judged by an independent decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/simulated_input.h"
#include "encoders/tag_set.h"
#include "engine/record_server.h"
#include "ogg_pages.h"
#include "test_support.h"

namespace {

// Holds samples as the external decoder returns them: always converted to two interleaved 16-bit
// channels, so one frame is two samples. exitCode stays -1 until the decoder has run.
struct Decoded {
    std::vector<int16_t> samples;  // interleaved stereo
    int exitCode = -1;
    size_t Frames() const { return samples.size() / 2; }
};

// Asks ffmpeg for raw signed 16-bit little-endian stereo on standard output and copies those bytes
// into samples unchanged, so the values come out right on a little-endian host. A trailing odd
// byte is dropped. Error text is collected only to keep it off the test's output.
Decoded Decode(const std::string& path) {
    Decoded d;
    std::string errors;
    const std::string pcm = RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "s16le",
                                        "-acodec", "pcm_s16le", "-ac", "2", "-"},
                                       d.exitCode, {}, "", &errors);
    // Two bytes per sample: 529200 bytes of output become 264600 samples, which is 132300 frames.
    d.samples.resize(pcm.size() / 2);
    if (!d.samples.empty())
        std::memcpy(d.samples.data(), pcm.data(), d.samples.size() * 2);
    return d;
}

std::string Probe(const std::string& path, const std::string& entries) {
    int code = -1;
    return RunProgram(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", path},
        code);
}

// Uses the left channel only: the mean of the squared samples, with full scale taken as 1.0, in
// decibels. A sine with peak 0.5 has an RMS of 0.354, and 20·log10(0.354) is about -9.03 dB, the
// level ExpectToneFile checks.
double RmsDbfs(const Decoded& d) {
    double sum = 0;
    for (size_t i = 0; i < d.Frames(); ++i)
        sum += std::pow(d.samples[2 * i] / 32768.0, 2);
    return 10 * std::log10(sum / static_cast<double>(d.Frames()));
}

// From the rising zero crossings of the left channel.
double FrequencyHz(const Decoded& d, int rate) {
    int crossings = 0;
    for (size_t i = 1; i < d.Frames(); ++i)
        crossings += d.samples[2 * (i - 1)] < 0 && d.samples[2 * i] >= 0;
    // One rising crossing per period, so the count divided by the length in seconds (frames /
    // rate) is the frequency. For example, 3000 crossings in 132300 frames at 44100 Hz give 1000
    // Hz.
    return crossings * static_cast<double>(rate) / static_cast<double>(d.Frames());
}

class OggRecording : public ::testing::Test {
  protected:
    // Runs the console with the command words as arguments and XDG_CONFIG_HOME pointing into the
    // test's folder, so any settings the console reads or writes stay there. The exit status is
    // dropped.
    std::string Cli(std::vector<std::string> args, std::string* errors = nullptr) {
        args.insert(args.begin(), CliPath());
        int code = -1;
        return RunProgram(args, code, {"XDG_CONFIG_HOME=" + dir.Path()}, "", errors);
    }
    // A file that does not parse fails the test, but the function still returns whatever the list
    // holds, which callers must check for empty.
    std::vector<OggPage> Pages(const std::string& path) {
        std::vector<OggPage> pages;
        EXPECT_TRUE(ReadOggPages(ReadText(path), pages)) << path;
        return pages;
    }
    // Records until the stream holds ms of audio, then stops; the frames the stream held before
    // the stop, or 0 when a command failed.
    size_t RecordFor(const std::vector<std::string>& setup, int ms, std::string& answers) {
        std::vector<std::string> args = setup;
        args.insert(args.end(), {"record", "wait time " + std::to_string(ms), "statistics get stream time",
                                 "get error", "stop"});
        answers = Cli(args);
        std::istringstream lines(answers);
        std::vector<std::string> answer;
        // Each answer line starts with the command's status and a tab. A line with any status
        // other than 0 ends the parse with a result of 0.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("0\t", 0) != 0)
                return 0;
            answer.push_back(line);
        }
        // Every command succeeded and the recording met no error.
        if (answer.size() < 5 || answer[answer.size() - 2] != "0\t")
            return 0;
        // The stream time follows the "0\t" in milliseconds. Multiplying by 441/10 gives frames at
        // 44100 Hz: 3000 ms gives 132300 frames.
        return static_cast<size_t>(std::atoll(answer[answer.size() - 3].c_str() + 2)) * 441 / 10;
    }
    // Everything the stream held before the stop is in the file; the stop adds what the device
    // still held.
    void ExpectToneFile(const std::string& path, size_t framesBeforeStop) {
        const Decoded d = Decode(path);
        EXPECT_EQ(d.exitCode, 0);
        EXPECT_GE(d.Frames(), framesBeforeStop);
        // The tone input is set to 1000 Hz, and 5 Hz of slack allows for crossings lost at the
        // ends of the file.
        EXPECT_NEAR(FrequencyHz(d, 44100), 1000.0, 5.0);
        EXPECT_NEAR(RmsDbfs(d), -9.03, 0.3);
        // ffprobe prints one bare value per line with no keys. The encoder tag must equal the text
        // the tag set module produces, plus the newline.
        EXPECT_EQ(Probe(path, "stream=sample_rate,channels"), "44100\n2\n");
        EXPECT_EQ(Probe(path, "stream_tags=ENCODER"), EncoderTagText() + "\n");
        const auto pages = Pages(path);
        ASSERT_FALSE(pages.empty());
        // Bit 4 of the header flags on the last page is the Ogg end-of-stream mark, so the stream
        // was finished rather than cut off.
        EXPECT_EQ(pages.back().flags & 4, 4);
    }
    TempDir dir;
};

TEST_F(OggRecording, ATonePlaysBackAsRecorded) {
    const std::string a = dir.File("a.ogg");
    std::string answers;
    const size_t frames = RecordFor(
        {"--input", "tone:1000:-6", "encoder activate OGG", "output file \"" + a + "\""}, 3000, answers);
    // 3000 ms of stream at 44100 Hz is 132300 frames. RecordFor returns 0 on any failed command,
    // which fails this check and prints every answer.
    EXPECT_GE(frames, 3u * 44100) << answers;
    ExpectToneFile(a, frames);
}

TEST_F(OggRecording, ACutLosesAndDoublesNothing) {
    const std::string wav = dir.File("in.wav");
    // The cut lands half way through, so both files get audio (one without audio is not kept).
    WriteToneWave(wav, 44100, 2, 1323000);
    const std::string a = dir.File("a.ogg");
    const std::string b = dir.File("b.ogg");
    // One answer per command after the options (activate, two output files, record, two waits and
    // stop), each with status 0 and no text.
    EXPECT_EQ(Cli({"--fast", "--input", "file:" + wav, "encoder activate OGG", "output file \"" + a + "\"",
                   "record", "wait time 15000", "output file \"" + b + "\"", "wait input", "stop"}),
              "0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n");
    const auto first = Pages(a);
    const auto second = Pages(b);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Each file must open with a beginning-of-stream page (flag 2) whose packet is the Vorbis
    // identification header, and close with an end-of-stream page (flag 4).
    for (const auto* pages : {&first, &second}) {
        EXPECT_EQ(pages->front().flags & 2, 2);
        EXPECT_EQ(pages->front().body.compare(1, 6, "vorbis"), 0);
        EXPECT_EQ(pages->back().flags & 4, 4);
    }
    // The two files are separate Ogg streams, so each must carry a serial of its own.
    EXPECT_NE(first.front().serial, second.front().serial);
    // The frames of both halves must add up to exactly the 1323000 of the input; a lost or
    // repeated block would change the sum. The granule of each last page is that stream's final
    // sample position, so those must add up the same way.
    const size_t frames = Decode(a).Frames() + Decode(b).Frames();
    EXPECT_EQ(frames, 1323000u);
    EXPECT_EQ(static_cast<size_t>(first.back().granule + second.back().granule), 1323000u);
}

TEST_F(OggRecording, AManagedPresetCarriesItsRatesIntoTheFile) {
    const std::string preset = dir.File("managed.qwp");
    WriteText(preset,
              "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=OGG\n"
              "[Encoder Settings OGG]\nRate=44100\nChannels=2\nBPS=16\nQualityMode=0\nQuality=128\n"
              "MinBitRate=131072\nMaxBitRate=131072\n");
    const std::string m = dir.File("m.ogg");
    EXPECT_EQ(Cli({"--input", "tone", "encoder load preset file \"" + preset + "\"",
                   "output file \"" + m + "\"", "record", "sleep 300", "stop"}),
              "0\t\n0\t\n0\t\n0\t\n0\t\n");
    // The first page's body is the Vorbis identification header. Offsets 16, 20 and 24 hold the
    // maximum, nominal and minimum bitrate as 32-bit little-endian values, and each must be the
    // preset's 131072.
    const std::string id = Pages(m).front().body;
    ASSERT_GE(id.size(), 28u);
    for (size_t at : {16u, 20u, 24u}) {
        uint32_t v = 0;
        // Builds the value from the highest byte down, so id[at + 3] ends up in the top eight
        // bits.
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<uint8_t>(id[at + static_cast<size_t>(k)]);
        EXPECT_EQ(v, 131072u) << at;
    }
}

TEST_F(OggRecording, EightBitPresetsDoNotStartAndLeaveNoFile) {
    const std::string preset = dir.File("eight.qwp");
    WriteText(preset,
              "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=OGG\n"
              "[Encoder Settings OGG]\nRate=44100\nChannels=2\nBPS=8\n");
    const std::string x = dir.File("x.ogg");
    EXPECT_EQ(Cli({"--input", "tone", "encoder load preset file \"" + preset + "\"", "filter add 0 stats",
                   "output file \"" + x + "\"", "record"}),
              "0\t\n0\t\n0\t\n11\t\n");
    EXPECT_FALSE(std::filesystem::exists(x));
}

TEST_F(OggRecording, AFileBeingRecordedAlreadyDecodes) {
    TSimulatedSource source;
    TSimulatedSource::Parse("tone:1000:-6", source);
    // The server runs in this process, with a device factory that builds a simulated input from
    // the parsed tone.
    TRecordServer server(
        [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); });
    std::string r;
    const std::string g = dir.File("growing.ogg");
    ASSERT_EQ(server.Command("encoder activate OGG", r), 0);
    ASSERT_EQ(server.Command("output file \"" + g + "\"", r), 0);
    ASSERT_EQ(server.Command("record", r), 0);
    // Three seconds through the encoder, however long the machine takes for them.
    while (server.Command("statistics get stream time", r) == 0 && std::atoll(r.c_str()) < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Waits until nothing is left in flight through the pipeline, so what the encoder made for
    // those three seconds is handed on before the file is decoded.
    while (!server.IsPipelineDrained())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The file is decoded while the recording still runs, so it has no end-of-stream page yet.
    const Decoded d = Decode(g);
    EXPECT_GT(d.Frames(), 44100u);  // more than a second is on disk already
    EXPECT_NEAR(FrequencyHz(d, 44100), 1000.0, 5.0);
    // Stops the recording so it does not run on past the test.
    server.Command("stop", r);
}

TEST_F(OggRecording, TheDefaultDeviceOfTheAudioServer) {
    // Records from the default device, since no --input is given. The test runs only where this
    // environment variable is set, and there the device must deliver the same tone that
    // ExpectToneFile checks.
    if (std::getenv("QUILLWAVE_CI_AUDIO") == nullptr)
        GTEST_SKIP() << "no test audio server running";
    const std::string c = dir.File("c.ogg");
    std::string answers;
    const size_t frames = RecordFor({"encoder activate OGG", "output file \"" + c + "\""}, 2500, answers);
    // 2500 ms at 44.1 frames per millisecond is 110250 frames.
    EXPECT_GE(frames, 2500u * 441 / 10) << answers;
    ExpectToneFile(c, frames);
}

}  // namespace
