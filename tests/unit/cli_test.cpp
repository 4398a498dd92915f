#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

class Cli : public ::testing::Test {
protected:
    std::string Run(std::vector<std::string> args, int& code, const std::string& input = "") {
        args.insert(args.begin(), CliPath());
        return RunProgram(args, code, {"XDG_CONFIG_HOME=" + dir.Path()}, input);
    }
    TempDir dir;
};

TEST_F(Cli, AnswersOneLinePerCommand) {
    int code = -1;
    const std::string out = Run({"get recording", "GET PAUSED", "rec", "get", "get foo", "stop", "pause", "resume",
                                 "output folder x", "output file", "output file \"\"",
                                 "output  file   \"My Song.ogg\"", "statistics get buffer percent"},
                                code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "0\t0\n0\t0\n1\t\n4\t\n4\t\n0\t\n10\t\n10\t\n1\t\n1\t\n1\t\n0\t\n10\t\n");
}

TEST_F(Cli, ReadsStandardInputSkippingBlankAndCommentLines) {
    int code = -1;
    const std::string out = Run({}, code, "# a script\n\nget recording\r\n   \nsleep 10\nsleep x\nget paused");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "0\t0\n0\t\n1\t\n0\t0\n");
}

TEST_F(Cli, OptionsAreCheckedAndExplained) {
    int code = -1;
    EXPECT_NE(Run({"--help"}, code).find("Usage: quillwave-cli"), std::string::npos);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Run({"--bogus", "get recording"}, code), "");
    EXPECT_EQ(code, 2);
    EXPECT_EQ(Run({"--", "--not-an-option"}, code), "1\t\n");
    EXPECT_EQ(code, 0);
}

TEST_F(Cli, MalformedTextNeverStopsTheConsole) {
    int code = -1;
    std::string junk = "\x01\x02\xff\"";
    junk += std::string(10000, 'x');
    const std::string out = Run({junk, "output file \"unterminated", "get recording 99999999999999999999", "\"\""},
                                code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "1\t\n0\t\n0\t0\n1\t\n");
}

}  // namespace
