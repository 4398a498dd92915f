/*
 * Runs the command-line recorder as a child process, with options and a script of commands as its
 * arguments, and checks the answers it prints: one line per command, made of a status, a tab and a
 * result. It also checks the exit code, standard error and the WAV and label files the program
 * writes. Option arguments produce no answer line, so answer indexes count commands only. The
 * tests make up their own inputs (tones, silence and WAV files), some with overruns or stalls that
 * must turn into dropouts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// getline drops the final newline without adding an empty entry, so "0\t\n11\t\n" gives two lines
// and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CliPipeline : public ::testing::Test {
  protected:
    // args is taken by value so the program path can be put in front without touching the caller's
    // list. XDG_CONFIG_HOME points at the fixture's fresh temp dir, so each run starts from its
    // own empty config directory.
    std::string Run(std::vector<std::string> args, int& code, std::string* errors = nullptr) {
        args.insert(args.begin(), CliPath());
        return RunProgram(args, code, {"XDG_CONFIG_HOME=" + dir.Path()}, "", errors);
    }
    TempDir dir;
};

TEST_F(CliPipeline, ToneLevelAndStreamTime) {
    int code = -1;
    const auto lines =
        Lines(Run({"--input", "tone:1000:-6", "encoder activate NULL", "filter add 0 stats", "record",
                   "sleep 1500", "filter command 0 get peak", "statistics get stream time", "stop"},
                  code));
    ASSERT_EQ(lines.size(), 7u);
    // substr(2) skips the "0\t" status. -6 dBFS is about half of 32768, hence 16384 give or take
    // 100.
    EXPECT_NEAR(std::atoi(lines[4].substr(2).c_str()), 16384, 100);
    const int ms = std::atoi(lines[5].substr(2).c_str());
    EXPECT_GE(ms, 1000);
    EXPECT_LE(ms, 1500);
    EXPECT_EQ(lines[6], "0\t");
}

TEST_F(CliPipeline, AFileDeliveredFastIsRecordedExactly) {
    const std::string wav = dir.File("ten.wav");
    WriteToneWave(wav, 44100, 2, 441000);
    int code = -1;
    const std::string out =
        Run({"--fast", "--input", "file:" + wav, "encoder activate NULL", "record", "wait input",
             "statistics get stream time", "statistics get buffer overflows", "wait input"},
            code);
    // The answers are, in order: nothing from activate, record and the first wait input; exactly
    // 10000 ms for the 441000 frames at 44100 Hz; no overflows; and 0 from a second wait input
    // once the input has ended.
    EXPECT_EQ(out, "0\t\n0\t\n0\t\n0\t10000\n0\t0\n0\t\n");
}

TEST_F(CliPipeline, WaitInputNeedsAFiniteInput) {
    int code = -1;
    // Before record there is nothing to wait for, so the answer is 0. With endless silence, wait
    // input answers 10, and a bare wait answers 1.
    EXPECT_EQ(
        Run({"--input", "silence", "wait input", "encoder activate NULL", "record", "wait input", "wait"},
            code),
        "0\t\n0\t\n0\t\n10\t\n1\t\n");
}

TEST_F(CliPipeline, InputOptionsAreChecked) {
    int code = -1;
    std::string errors;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--input"},
                                               {"--input", "microphone"},
                                               {"--input", "tone:abc"},
                                               {"--input=tone:1000:3"},
                                               {"--slow"}}) {
        EXPECT_EQ(Run(args, code, &errors), "");
        EXPECT_EQ(code, 2);
        EXPECT_EQ(Lines(errors).size(), 1u) << errors;
    }
    // The --input=value form is accepted here, so the fourth case above fails on its level alone.
    EXPECT_EQ(Run({"--input=tone:440:-20", "get recording"}, code), "0\t0\n");
    EXPECT_EQ(code, 0);
}

TEST_F(CliPipeline, AFileInAnotherFormatIsRefusedWithBothFormatsNamed) {
    const std::string wav = dir.File("mono.wav");
    WriteToneWave(wav, 22050, 1, 100);
    int code = -1;
    std::string errors;
    EXPECT_EQ(Run({"--input", "file:" + wav, "encoder activate NULL", "record"}, code, &errors),
              "0\t\n11\t\n");
    EXPECT_NE(errors.find("22050 Hz"), std::string::npos) << errors;
    EXPECT_NE(errors.find("44100 Hz"), std::string::npos) << errors;
}

}  // namespace

namespace {

// overrun=0.5/100 takes 100 ms every 0.5 s of the 2 s tone. Per the labels that is at 0.5, 1.0 and
// 1.5 s, so 3 dropouts and 300 ms.
TEST_F(CliPipeline, DropoutsAreToldOnStandardErrorAndTheRunStillSucceeds) {
    int code = -1;
    std::string errors;
    const auto lines =
        Lines(Run({"--fast", "--input", "tone:1000:-6,length=2,overrun=0.5/100", "encoder activate WACM",
                   "output file \"" + dir.File("d.wav") + "\"", "record", "wait input",
                   "statistics get dropouts count", "statistics get dropouts time", "stop"},
                  code, &errors));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "0\t3");
    EXPECT_EQ(lines[5], "0\t300");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors,
              "quillwave-cli: The recording had 3 dropouts (0.300 s of audio lost); each is marked in the "
              "\".labels.txt\" file beside its recording file.\n");
    EXPECT_EQ(ReadText(dir.File("d.wav.labels.txt")),
              "0.500000\t0.600000\tdropout\n1.000000\t1.100000\tdropout\n1.500000\t1.600000\tdropout\n");
}

TEST_F(CliPipeline, AStallsLossIsSilenceExactlyWhereTheAudioWentMissing) {
    // Every frame is numbered (its index in the left channel's low 15 bits and, plus one, in the
    // right channel), so its place in the recording can be read back.
    constexpr int kRate = 44100;
    constexpr int kFrames = 5 * kRate;
    std::vector<int16_t> numbered;
    for (int i = 0; i < kFrames; ++i) {
        // A lost frame reads back as 0/0. The +1 keeps every right sample at least 1, so no kept
        // frame, frame 0 included, looks like silence.
        numbered.push_back(static_cast<int16_t>(i & 0x7FFF));
        numbered.push_back(static_cast<int16_t>((i >> 15) + 1));
    }
    const std::string wav = dir.File("numbered.wav");
    WriteSamplesWave(wav, kRate, 2, numbered);
    // The program stands still at 2.5 s for 1 s; the sound server kept the first 0.4 s of that.
    int code = -1;
    std::string errors;
    Run({"--fast", "--input", "file:" + wav + ",stall=2.5/1000/400", "encoder activate WACM",
         "output file \"" + dir.File("s.wav") + "\"", "record", "wait input", "stop"},
        code, &errors);
    EXPECT_EQ(code, 0) << errors;
    const std::vector<int16_t> recorded = JudgeDecode("sox", dir.File("s.wav"));
    ASSERT_EQ(recorded.size(), numbered.size());
    // The loss runs from 2.5 + 0.4 = 2.9 s to 2.5 + 1 = 3.5 s, frames 127890 to 154350. It is
    // filled with silence of its own length, which is why the sizes match.
    const int lostFrom = kRate * 29 / 10;
    const int lostTo = kRate * 35 / 10;
    int wrong = 0;
    // wrong < 5 keeps a shifted recording from printing one failure per frame.
    for (int i = 0; i < kFrames && wrong < 5; ++i) {
        const bool lost = i >= lostFrom && i < lostTo;
        const int16_t left = lost ? 0 : numbered[2 * i];
        const int16_t right = lost ? 0 : numbered[2 * i + 1];
        if (recorded[2 * i] != left || recorded[2 * i + 1] != right) {
            ADD_FAILURE() << "frame " << i << " holds " << recorded[2 * i] << "/" << recorded[2 * i + 1]
                          << " instead of " << left << "/" << right;
            ++wrong;
        }
    }
    EXPECT_EQ(ReadText(dir.File("s.wav.labels.txt")), "2.900000\t3.500000\tdropout\n");
}

TEST_F(CliPipeline, WaitTimeWaitsForTheRecordingsAudio) {
    int code = -1;
    const auto lines =
        Lines(Run({"wait time 10", "--fast", "--input", "silence", "encoder activate NULL", "record",
                   "statistics get stream time", "sleep 300", "statistics get stream time", "wait time 1500",
                   "statistics get stream time", "wait time x", "wait time"},
                  code));
    // Options come first; the first "wait time" waits for a recording that is not there. The fast
    // input stands still until the script sleeps or waits.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "10\t");
    // Right after record the stream time is 0. The sleep lets it grow, wait time 1500 returns once
    // it reaches 1500 ms, and a bad or missing number answers 1.
    EXPECT_EQ(lines[3], "0\t0");
    EXPECT_EQ(lines[4], "0\t");
    EXPECT_GT(std::atoi(lines[5].substr(2).c_str()), 0);
    EXPECT_EQ(lines[6], "0\t");
    EXPECT_GE(std::atoi(lines[7].substr(2).c_str()), 1500);
    EXPECT_EQ(lines[8], "1\t");
    EXPECT_EQ(lines[9], "1\t");
}

}  // namespace

namespace {

TEST_F(CliPipeline, StatusTellsTheDropoutsAndTheDrivesTimeLeft) {
    int code = -1;
    std::string errors;
    const auto lines =
        Lines(Run({"--status", "--fast", "--input", "silence,length=3,overrun=1/250", "encoder activate WACM",
                   "output file \"" + dir.File("s.wav") + "\"", "record", "wait input"},
                  code, &errors));
    std::map<std::string, std::string> status;
    for (size_t i = 4; i < lines.size(); ++i)
        status[lines[i].substr(0, lines[i].find('\t'))] = lines[i].substr(lines[i].find('\t') + 1);
    // overrun=1/250 on a 3 s input loses 250 ms at 1 s and at 2 s, so 2 dropouts and 0.500 s.
    EXPECT_EQ(status["dropouts"], "2");
    EXPECT_EQ(status["dropout-seconds"], "0.500");
    // Three seconds have shown the rate the file grows at.
    EXPECT_GT(std::atof(status["disk-seconds"].c_str()), 0.0) << status["disk-seconds"];
    EXPECT_EQ(code, 0);
}

}  // namespace
