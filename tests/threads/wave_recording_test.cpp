// WAVE recordings of every codec through the console, judged by independent decoders.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "encoders/acm/acm_manager.h"
#include "settings/binary_text.h"
#include "test_support.h"

namespace {

// Records tone files through the console into WAVE files and judges them with sox and ffmpeg. Each
// TWaveCase picks a format tag, a rate, input and file channel counts and the file's bits per
// sample, 0 for GSM. Destination finds the matching format the codec offers, PresetText writes it
// with the 16-bit PCM input format into a preset, and the fixture saves that, has the console load
// it and record a sox-made tone. Decoded samples are checked for length, fact frame count,
// frequency, level and noise, and further cases cut, kill and misconfigure a recording.
struct TWaveCase {
    uint16_t tag;
    int rate;
    int channels;     // of the input
    int outChannels;  // of the file
    int bits;         // of the file
};

// One-line label for traces: name, rate, channels in->out and bits.
std::string Describe(const TWaveCase& c) {
    return AcmFormatTagName(c.tag) + " " + std::to_string(c.rate) + " Hz " + std::to_string(c.channels) +
           "->" + std::to_string(c.outChannels) + " ch " + std::to_string(c.bits) + " bit";
}

// Asks the codec for the formats it offers from 16-bit PCM at the case's rate and channel count
// and returns the first with the wanted channels and bits; when none matches, the test fails but
// carries on with a default-built format.
TAcmFormat Destination(const TWaveCase& c) {
    const TAcmFormat source =
        PcmAcmFormat(static_cast<uint32_t>(c.rate), 16, static_cast<uint16_t>(c.channels));
    for (const TAcmFormat& f : AcmEnumFormats(source, c.tag)) {
        if (f.Channels == c.outChannels && f.BitsPerSample == c.bits)
            return f;
    }
    ADD_FAILURE() << "not offered: " << Describe(c);
    return {};
}

// The input format is serialized into 18 bytes and both it and the output bytes are written with
// EncodeBinaryText. OutSize and the bytes are taken separately so a case can store a size that
// does not fit the bytes.
std::string PresetText(int rate, int channels, const uint8_t* out, int outSize) {
    const TAcmFormat in = PcmAcmFormat(static_cast<uint32_t>(rate), 16, static_cast<uint16_t>(channels));
    uint8_t inBytes[18];
    in.ToBytes(inBytes);
    return "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=WACM\n"
           "[Encoder Settings WACM]\nRate=" +
           std::to_string(rate) + "\nChannels=" + std::to_string(channels) +
           "\nBPS=16\nInSize=18\nIn=" + EncodeBinaryText(inBytes, 18) +
           "\nOutSize=" + std::to_string(outSize) + "\nOut=" + EncodeBinaryText(out, outSize) + "\n";
}

// Serializes out into a buffer of the largest format size and passes its own Size as OutSize.
std::string PresetText(int rate, int channels, const TAcmFormat& out) {
    uint8_t bytes[kAcmMaxFormatSize];
    out.ToBytes(bytes);
    return PresetText(rate, channels, bytes, out.Size());
}

// Copies the bytes into 16-bit samples; an odd last byte is dropped, and memcpy avoids reading the
// string through a misaligned pointer.
std::vector<int16_t> ToSamples(const std::string& pcm) {
    std::vector<int16_t> samples(pcm.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

// Interleaved 16-bit samples as a judge decodes them.
std::vector<int16_t> DecodeWith(const std::string& judge, const std::string& path, int channels) {
    int code = -1;
    std::string errors;
    std::string pcm;
    if (judge == "sox") {
        pcm = RunProgram({"/usr/bin/sox", "-V1", path, "-t", "raw", "-e", "signed", "-b", "16", "-"}, code,
                         {}, "", &errors);
    } else {
        pcm = RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le",
                          "-ac", std::to_string(channels), "-"},
                         code, {}, "", &errors);
    }
    EXPECT_EQ(code, 0) << judge << " " << path << ": " << errors;
    return ToSamples(pcm);
}

// The fact chunk's frame count, or -1 without one.
int64_t FactFrames(const std::string& file) {
    const size_t at = file.find("fact");
    if (at == std::string::npos || at > 200)
        return -1;
    uint32_t v = 0;
    std::memcpy(&v, file.data() + at + 8, 4);
    return v;
}

double RmsDbfs(const std::vector<int16_t>& s, int channels, size_t frames) {
    double sum = 0;
    for (size_t i = 0; i < frames; ++i)
        sum += std::pow(s[i * static_cast<size_t>(channels)] / 32768.0, 2);
    return 10 * std::log10(sum / static_cast<double>(frames));
}

// Counts rises from below zero to zero or above and scales them to a second: a 1 kHz tone at 8000
// Hz over 9236 frames rises about 1154 times, and 1154 × 8000 / 9236 ≈ 999.6 Hz.
double FrequencyHz(const std::vector<int16_t>& s, int channels, size_t frames, int rate) {
    int crossings = 0;
    const auto ch = static_cast<size_t>(channels);
    for (size_t i = 1; i < frames; ++i)
        crossings += s[(i - 1) * ch] < 0 && s[i * ch] >= 0;
    return crossings * static_cast<double>(rate) / static_cast<double>(frames);
}

// Signal to noise of the first channel of decoded against the first channel of the input, in dB.
double SnrDb(const std::vector<int16_t>& input, int inChannels, const std::vector<int16_t>& decoded,
             int outChannels, size_t frames) {
    // The floor of 1e-9 keeps identical signals from dividing by zero; noise of one thousandth of
    // the signal's energy gives 30 dB.
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = input[i * static_cast<size_t>(inChannels)];
        const double y = decoded[i * static_cast<size_t>(outChannels)];
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

double SnrThreshold(int rate) {
    // Lower rates get lower required ratios: 18 dB at 8000 Hz, 22 up to 11025, 27 up to 22050 and
    // 34 above.
    return rate <= 8000 ? 18 : rate <= 11025 ? 22 : rate <= 22050 ? 27 : 34;
}

// Each test gets a temporary directory that holds its presets, inputs and outputs and serves as
// the console's config home.
class WaveRecording : public ::testing::Test {
  protected:
    // expectedCode: 1 where record is meant to be refused.
    std::string Cli(std::vector<std::string> args, int expectedCode = 0) {
        // The console path goes in front; the exit code must match expectedCode, and standard
        // error shows on failure.
        args.insert(args.begin(), CliPath());
        int code = -1;
        std::string errors;
        std::string out = RunProgram(args, code, {"XDG_CONFIG_HOME=" + dir.Path()}, "", &errors);
        EXPECT_EQ(code, expectedCode) << errors;
        return out;
    }
    std::string Preset(const std::string& name, const std::string& text) {
        std::string path = dir.File(name);
        WriteText(path, text);
        return path;
    }
    std::string Record(const std::string& input, const std::string& preset, const std::string& output) {
        // Each of the six commands answers with a line of its own.
        return Cli({"--fast", "--input", "file:" + input, "encoder load preset file \"" + preset + "\"",
                    "output file \"" + output + "\"", "record", "wait input", "stop", "get error"});
    }
    // A 1 kHz tone at -6 dBFS; the right channel at 1.5 kHz, so a mixed-up channel order shows.
    std::string ToneInput(int rate, int channels, int frames) {
        // Inputs are named by rate, channels and frames and reused when already made.
        std::string input = dir.File("in" + std::to_string(rate) + "_" + std::to_string(channels) + "_" +
                                     std::to_string(frames) + ".wav");
        if (std::filesystem::exists(input))
            return input;
        // -D turns off sox's dither so the samples are the plain tone, the s suffix gives the
        // length in samples, and vol 0.5 is about -6 dBFS.
        std::vector<std::string> synth = {"/usr/bin/sox", "-D",
                                          "-r",           std::to_string(rate),
                                          "-c",           std::to_string(channels),
                                          "-n",           "-b",
                                          "16",           input,
                                          "synth",        std::to_string(frames) + "s",
                                          "sine",         "1000"};
        // A second sine effect gives the second channel its own 1500 Hz tone.
        if (channels == 2) {
            synth.push_back("sine");
            synth.push_back("1500");
        }
        synth.push_back("vol");
        synth.push_back("0.5");
        int code = -1;
        RunProgram(synth, code);
        EXPECT_EQ(code, 0);
        return input;
    }
    TempDir dir;
};

// Per rate: PCM at 8 and 16 bits, A-law, mu-law, IMA and MS ADPCM in mono and stereo, a
// stereo-to-mono PCM mix and GSM 6.10 in mono, so 14 cases and 56 over four rates.
TEST_F(WaveRecording, EveryCodecAtEveryRatePlaysBackAsRecorded) {
    std::vector<TWaveCase> cases;
    for (int rate : {8000, 11025, 22050, 44100}) {
        for (int ch : {1, 2}) {
            for (int bits : {8, 16})
                cases.push_back({kWaveFormatPcm, rate, ch, ch, bits});
            cases.push_back({kWaveFormatALaw, rate, ch, ch, 8});
            cases.push_back({kWaveFormatMuLaw, rate, ch, ch, 8});
            cases.push_back({kWaveFormatImaAdpcm, rate, ch, ch, 4});
            cases.push_back({kWaveFormatMsAdpcm, rate, ch, ch, 4});
        }
        cases.push_back({kWaveFormatPcm, rate, 2, 1, 16});
        cases.push_back({kWaveFormatGsm610, rate, 1, 1, 0});
    }
    for (const TWaveCase& c : cases) {
        SCOPED_TRACE(Describe(c));
        // Not a whole number of codec blocks, nor of console chunks.
        const int frames = c.rate + 1237;
        const std::string input = ToneInput(c.rate, c.channels, frames);
        const TAcmFormat dest = Destination(c);
        const std::string wav = dir.File("out.wav");
        // Six zero answers mean every console command succeeded, get error included.
        ASSERT_EQ(Record(input, Preset("p.qwp", PresetText(c.rate, c.channels, dest)), wav),
                  "0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n");
        const std::string file = ReadText(wav);
        // Only compressed files carry a fact chunk, and it must count exactly the input frames.
        EXPECT_EQ(FactFrames(file), c.tag == kWaveFormatPcm ? -1 : frames);
        const std::vector<int16_t> in = ToSamples(RiffDataChunk(ReadText(input)));
        // A decoder may pad the last block, so the decoded length may exceed the input by less
        // than one codec block.
        const size_t framesPerBlock = static_cast<size_t>(AcmFindCodec(c.tag)->FramesPerBlock(dest));
        for (const char* judge : {"sox", "ffmpeg"}) {
            SCOPED_TRACE(judge);
            const std::vector<int16_t> out = DecodeWith(judge, wav, c.outChannels);
            const size_t decodedFrames = out.size() / static_cast<size_t>(c.outChannels);
            ASSERT_GE(decodedFrames, static_cast<size_t>(frames));
            EXPECT_LT(decodedFrames, static_cast<size_t>(frames) + framesPerBlock);
            // With stereo in and mono out each output sample must equal (L + R) >> 1 exactly; the
            // shift floors, so L 3 and R -4 give -1. The per-channel checks are then skipped.
            if (c.channels != c.outChannels) {
                // The mix is the mean of the two channels.
                for (size_t i = 0; i < static_cast<size_t>(frames); ++i)
                    ASSERT_EQ(out[i], (in[2 * i] + in[2 * i + 1]) >> 1) << i;
                continue;
            }
            for (int ch = 0; ch < c.channels; ++ch) {
                // Starting the copies at ch makes the helpers' stride land on channel ch, the left
                // at 1000 Hz and the right at 1500 Hz.
                const std::vector<int16_t> inCh(in.begin() + ch, in.end());
                const std::vector<int16_t> outCh(out.begin() + ch, out.end());
                EXPECT_NEAR(FrequencyHz(outCh, c.channels, frames - 1, c.rate), ch == 0 ? 1000.0 : 1500.0,
                            5.0);
                EXPECT_NEAR(RmsDbfs(outCh, c.channels, frames - 1), RmsDbfs(inCh, c.channels, frames - 1),
                            1.0);
                // The thresholds hold for 1 kHz; ADPCM follows the steeper 1.5 kHz less closely.
                if ((c.tag == kWaveFormatImaAdpcm || c.tag == kWaveFormatMsAdpcm) &&
                    std::string(judge) == "sox") {
                    // Only sox's decoding is held to the ratio, and the second channel may fall 4
                    // dB short.
                    EXPECT_GE(SnrDb(inCh, c.channels, outCh, c.channels, frames - 1),
                              SnrThreshold(c.rate) - (ch == 0 ? 0 : 4));
                }
            }
            if (c.tag == kWaveFormatPcm && c.bits == 16) {
                // 16-bit PCM must come back bit for bit; out is at least as long as in, as checked
                // above.
                EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
            }
        }
    }
}

TEST_F(WaveRecording, ACutFromAFileLosesAndDoublesNothing) {
    // 2 × 22050 + 77 = 44177 frames, about 2 s, so a cut after one second falls inside.
    const int frames = 2 * 22050 + 77;
    const std::string input = ToneInput(22050, 2, frames);
    const std::vector<int16_t> in = ToSamples(RiffDataChunk(ReadText(input)));
    for (uint16_t tag : {kWaveFormatPcm, kWaveFormatImaAdpcm}) {
        SCOPED_TRACE(AcmFormatTagName(tag));
        const TWaveCase c{tag, 22050, 2, 2, tag == kWaveFormatPcm ? 16 : 4};
        const std::string a = dir.File("a.wav");
        const std::string b = dir.File("b.wav");
        // At the pace of a real device, so the cut falls inside the input.
        EXPECT_EQ(
            Cli({"--input", "file:" + input,
                 "encoder load preset file \"" + Preset("p.qwp", PresetText(22050, 2, Destination(c))) + "\"",
                 "output file \"" + a + "\"", "record", "sleep 1000", "output file \"" + b + "\"",
                 "wait input", "stop", "get error"}),
            "0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n0\t\n");
        // Eight zero answers match the eight commands.
        const std::string fileA = ReadText(a);
        const std::string fileB = ReadText(b);
        const std::vector<int16_t> outA = DecodeWith("sox", a, 2);
        const std::vector<int16_t> outB = DecodeWith("sox", b, 2);
        if (tag == kWaveFormatPcm) {
            // For PCM the decoded samples of a then b must be the input exactly, split where a
            // ends.
            ASSERT_EQ(outA.size() + outB.size(), in.size());
            EXPECT_GT(outA.size(), 0u);
            EXPECT_GT(outB.size(), 0u);
            EXPECT_TRUE(std::equal(outA.begin(), outA.end(), in.begin()));
            EXPECT_TRUE(
                std::equal(outB.begin(), outB.end(), in.begin() + static_cast<ptrdiff_t>(outA.size())));
        } else {
            // IMA files may be padded to whole blocks, so the fact counts must add up to the input
            // while each decoding, in stereo frames, holds at least its file's count.
            const int64_t factA = FactFrames(fileA);
            const int64_t factB = FactFrames(fileB);
            EXPECT_GT(factA, 0);
            EXPECT_GT(factB, 0);
            EXPECT_EQ(factA + factB, frames);
            EXPECT_GE(static_cast<int64_t>(outA.size() / 2), factA);
            EXPECT_GE(static_cast<int64_t>(outB.size() / 2), factB);
        }
    }
}

// Starts the console on the given commands, with env before the environment; its standard output
// comes through *out.
pid_t Spawn(const std::vector<std::string>& args, const std::string& env, int* out) {
    // argv points into args, which outlive the exec. The child's standard output goes to the pipe,
    // and the parent closes the write end so a read sees end of file once the child is gone; 127
    // reports a failed exec, and a failed pipe returns -1 without forking.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp = {const_cast<char*>(env.c_str())};
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    *out = pipeFds[0];
    return pid;
}

// The console records a 1 kHz tone and then sleeps 20 s; SIGKILL after about 2.6 s stops it
// without any stop command, and the file must still decode to all but at most the last second.
TEST_F(WaveRecording, AKilledRecordingPlaysUpToItsLastSecond) {
    for (uint16_t tag : {kWaveFormatPcm, kWaveFormatImaAdpcm}) {
        SCOPED_TRACE(AcmFormatTagName(tag));
        const TWaveCase c{tag, 44100, 2, 2, tag == kWaveFormatPcm ? 16 : 4};
        const std::string wav = dir.File("killed.wav");
        const std::string env = "XDG_CONFIG_HOME=" + dir.Path();
        int out = -1;
        const pid_t pid = Spawn(
            {CliPath(), "--input", "tone:1000:-6",
             "encoder load preset file \"" + Preset("p.qwp", PresetText(44100, 2, Destination(c))) + "\"",
             "output file \"" + wav + "\"", "record", "sleep 20000"},
            env, &out);
        ASSERT_GT(pid, 0);
        // The third answer comes once the recording runs.
        std::string answers;
        char ch = 0;
        // One byte at a time, so reading stops right after the third newline or at end of file.
        while (std::count(answers.begin(), answers.end(), '\n') < 3 && ::read(out, &ch, 1) == 1)
            answers += ch;
        // The clock starts at the answer to record, so captured approximates the time recorded
        // before the kill.
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(answers, "0\t\n0\t\n0\t\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        ::kill(pid, SIGKILL);
        const double captured =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out);
        for (const char* judge : {"sox", "ffmpeg"}) {
            // Decoded stereo samples / 2 / 44100 give seconds: at least captured − 1.0, at most
            // 0.1 s over.
            const double seconds = static_cast<double>(DecodeWith(judge, wav, 2).size()) / 2 / 44100.0;
            EXPECT_GE(seconds, captured - 1.0) << judge;
            EXPECT_LE(seconds, captured + 0.1) << judge;
        }
        if (tag != kWaveFormatPcm) {
            // The fact count left in the killed file must also cover all but the last second.
            EXPECT_GE(static_cast<double>(FactFrames(ReadText(wav))) / 44100.0, captured - 1.0);
        }
    }
}

// Three broken presets are loaded after WACM is set up; the answers show whether loading or
// recording refuses, and the last command shows the encoder still exists.
TEST_F(WaveRecording, BadSettingsRefuseToRecordAndTheProgramCarriesOn) {
    const TWaveCase ima{kWaveFormatImaAdpcm, 22050, 2, 2, 4};
    // Room for a stored size one above the largest format.
    uint8_t bytes[kAcmMaxFormatSize + 1] = {};
    // Bytes of a valid IMA destination at 22050 Hz stereo; damaged differs from it in one bit.
    Destination(ima).ToBytes(bytes);
    uint8_t damaged[kAcmMaxFormatSize + 1] = {};
    std::memcpy(damaged, bytes, sizeof bytes);
    damaged[12] ^= 0x10;  // block align
    struct Case {
        const char* what;
        std::string preset;
        const char* answers;
        int exitCode;
    } cases[] = {
        {"OutSize above the largest format", PresetText(22050, 2, bytes, 51), "8\t\n0\t\n", 0},
        {"a destination for another rate", PresetText(44100, 2, bytes, 20), "0\t\n11\t\n", 1},
        {"damaged Out bytes", PresetText(22050, 2, damaged, 20), "0\t\n11\t\n", 1},
    };
    // First case: an OutSize of 51 makes loading answer 8, record then answers 0 and the exit code
    // is 0. The other two load with 0 but record answers 11 and the console exits with 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wav = dir.File("bad.wav");
        const std::string answers =
            Cli({"--input", "silence", "encoder activate WACM", "output file \"" + wav + "\"",
                 "encoder load preset file \"" + Preset("bad.qwp", c.preset) + "\"", "record",
                 "get recording", "stop", "encoder get exists WACM"},
                c.exitCode);
        // Four answers of at least three characters each keep the offsets below inside the text.
        ASSERT_GE(answers.size(), 12u);
        // Offset 6 skips the two three-character answers to encoder activate and output file, so
        // the compared part is the answers to loading the preset and to record.
        EXPECT_EQ(answers.substr(6, std::strlen(c.answers)), c.answers);
        // The last answer, 0 then 1, is encoder get exists WACM reporting the encoder still there.
        EXPECT_EQ(answers.substr(answers.size() - 4), "0\t1\n");
    }
}

}  // namespace
