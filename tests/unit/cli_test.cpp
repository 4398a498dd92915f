/*
 * Runs the command-line program as a child process and checks the lines it prints and its exit
 * status. Each command, whether from the arguments or from standard input, answers one line: a
 * status, a tab, then a result. A failing command changes only its own status, so the exit status
 * stays 0 unless an option is bad or a recording never starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

class Cli : public ::testing::Test {
  protected:
    // Puts the program path first and points XDG_CONFIG_HOME at the test's folder. Every Run in
    // one test therefore shares stored settings, while separate tests never do.
    std::string Run(std::vector<std::string> args, int& code, const std::string& input = "") {
        args.insert(args.begin(), CliPath());
        return RunProgram(args, code, {"XDG_CONFIG_HOME=" + dir.Path()}, input);
    }
    TempDir dir;
};

TEST_F(Cli, AnswersOneLinePerCommand) {
    int code = -1;
    // Case does not matter (GET PAUSED), stop succeeds while idle, and pause, resume and
    // statistics answer 10 when no recording runs. A quoted name with a space is accepted even
    // with runs of spaces between the words.
    const std::string out = Run({"get recording", "GET PAUSED", "rec", "get", "get foo", "stop", "pause",
                                 "resume", "output folder x", "output file", "output file \"\"",
                                 "output  file   \"My Song.ogg\"", "statistics get buffer percent"},
                                code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "0\t0\n0\t0\n1\t\n4\t\n4\t\n0\t\n10\t\n10\t\n1\t\n1\t\n1\t\n0\t\n10\t\n");
}

TEST_F(Cli, ReadsStandardInputSkippingBlankAndCommentLines) {
    int code = -1;
    // Seven lines give four answers: the comment, empty and spaces-only lines are skipped, the
    // CRLF ending is tolerated, sleep x answers 1, and the last line needs no newline.
    const std::string out =
        Run({}, code, "# a script\n\nget recording\r\n   \nsleep 10\nsleep x\nget paused");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "0\t0\n0\t\n1\t\n0\t0\n");
}

TEST_F(Cli, OptionsAreCheckedAndExplained) {
    int code = -1;
    EXPECT_NE(Run({"--help"}, code).find("Usage: quillwave-cli"), std::string::npos);
    EXPECT_EQ(code, 0);
    // An unknown option stops the program before any command runs, so nothing is printed.
    EXPECT_EQ(Run({"--bogus", "get recording"}, code), "");
    EXPECT_EQ(code, 2);
    // After --, a dashed argument is taken as a command, here an unknown one.
    EXPECT_EQ(Run({"--", "--not-an-option"}, code), "1\t\n");
    EXPECT_EQ(code, 0);
}

// A script learns from the exit status that its recording never started.
TEST_F(Cli, ARecordThatDoesNotStartEndsWithOne) {
    const struct {
        std::vector<std::string> commands;
        int code;
    } cases[] = {
        {{"encoder activate WACM", "output file \"" + dir.File("no/such/folder/x.wav") + "\"", "record"}, 1},
        {{"encoder activate WACM", "output file \"" + dir.File("x.wav") + "\"", "record", "sleep 200"}, 0},
    };
    // The cases differ only in whether the output folder exists and in the sleep; the output-file
    // command labels a failure.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--input", "silence"};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        int code = -1;
        Run(args, code);
        EXPECT_EQ(code, c.code) << c.commands[1];
    }
}

// After a stop the counters start again; what was recorded stays under last-*.
TEST_F(Cli, StatusKeepsTheLastRecordingAndSpeaksJson) {
    int code = -1;
    const std::string file = dir.File("take.wav");
    const std::string out =
        Run({"--input", "tone:1000:-6", "--fast", "--status", "--json", "encoder activate WACM",
             "output file \"" + file + "\"", "record", "wait time 1500", "stop"},
            code);
    EXPECT_EQ(code, 0);
    // Answer lines hold no brace, so the JSON starts at the first '{'.
    const std::string json = out.substr(out.find('{'));
    // The file is still named while seconds and bytes are back to zero; last-seconds only has to
    // begin with 1. after the 1500 ms wait.
    for (const std::string& part :
         std::vector<std::string>{"{\"state\": \"idle\", \"file\": \"" + file +
                                      "\", \"format\": \"WACM\", \"seconds\": 0.000, \"bytes\": 0",
                                  ", \"last-file\": \"" + file + "\", \"last-seconds\": 1.",
                                  ", \"last-dropouts\": 0, \"last-error\": \"user\"}\n"})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    EXPECT_EQ(Run({"--json"}, code), "");
    EXPECT_EQ(code, 2);
}

TEST_F(Cli, MalformedTextNeverStopsTheConsole) {
    int code = -1;
    std::string junk = "\x01\x02\xff\"";
    junk += std::string(10000, 'x');
    // Junk answers 1, an unterminated quote still sets the file, the huge extra number is ignored,
    // and a bare empty quoted string answers 1.
    const std::string out =
        Run({junk, "output file \"unterminated", "get recording 99999999999999999999", "\"\""}, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "1\t\n0\t\n0\t0\n1\t\n");
}

}  // namespace

namespace {

// The engine's vocabulary as a script drives it: commands in, status and result out.
TEST_F(Cli, EncoderAndFilterVocabulary) {
    int code = -1;
    const std::string key = "\\SOFTWARE\\Brassmoor\\Quillwave";
    const std::string out =
        Run({"filter add 0 norm", "filter command 0 get factor", "encoder get $0",
             "encoder get exists current", "encoder activate null", "filter add 1 stats",
             "filter command 1 get peak", "encoder save all registry \"" + key + "\"",
             "encoder load all registry \"" + key + "\"", "filter save preset all registry \"" + key + "\"",
             "filter remove all", "filter load preset all registry \"" + key + "\"", "filter get 1"},
            code);
    EXPECT_EQ(out, "0\t\n0\t1.000000\n0\tNULL\n0\t1\n0\t\n0\t\n0\t0\n0\t\n0\t\n0\t\n0\t\n0\t\n0\tSTATS\n");
    // The registry is kept as a .reg-style text file in the settings folder, so saved keys can be
    // checked as text.
    const std::string hive = ReadText(dir.File("quillwave/registry.reg"));
    EXPECT_NE(
        hive.find(
            "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings]\n\"Active\"=\"NULL\"\n"),
        std::string::npos);
    EXPECT_NE(hive.find("[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings\\NULL]\n"
                        "\"Rate\"=dword:0000ac44\n\"Channels\"=dword:00000002\n\"BPS\"=dword:00000010\n"),
              std::string::npos);
    EXPECT_NE(hive.find("[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Filter Settings\\Slot 0\\NORM]\n"
                        "\"Enabled\"=dword:00000001\n\"Factor\"=hex:00,00,00,00,00,00,f0,3f\n"),
              std::string::npos);
    // A new process reads what the last one stored.
    EXPECT_EQ(Run({"filter load preset all registry \"" + key + "\"", "filter get 0", "filter get 1"}, code),
              "0\t\n0\tNORM\n0\tSTATS\n");
}

}  // namespace
