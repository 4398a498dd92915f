// Two real console processes sharing the settings file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A console process fed one command line at a time, answering one line each.
class TConsoleProcess {
  public:
    TConsoleProcess(const std::string& configHome) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        const std::string env = "XDG_CONFIG_HOME=" + configHome;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            ::putenv(const_cast<char*>(env.c_str()));
            const std::string cli = CliPath();
            ::execl(cli.c_str(), cli.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = ::fdopen(out[0], "r");
    }
    ~TConsoleProcess() {
        if (input >= 0)
            ::close(input);
        if (output != nullptr)
            std::fclose(output);
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    TConsoleProcess(const TConsoleProcess&) = delete;
    TConsoleProcess& operator=(const TConsoleProcess&) = delete;

    // Sends one command and waits for its answer.
    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (input < 0 || output == nullptr || ::write(input, line.data(), line.size()) < 0)
            return "";
        char buffer[4096];
        if (std::fgets(buffer, sizeof(buffer), output) == nullptr)
            return "";
        return buffer;
    }

  private:
    pid_t pid = -1;
    int input = -1;
    std::FILE* output = nullptr;
};

// A script saves while another process (as the window does) holds the settings it read
// earlier and saves later: neither save undoes the other.
TEST(SharedSettings, ASaveOfOneProcessSurvivesTheLaterSaveOfAnother) {
    TempDir dir;
    const std::string key = "\"\\SOFTWARE\\Brassmoor\\Quillwave\"";
    TConsoleProcess window(dir.Path());
    EXPECT_EQ(window.Ask("encoder load all registry " + key), "8\t\n");  // nothing saved yet
    int code = -1;
    EXPECT_EQ(
        RunProgram({CliPath(), "encoder activate OGG", "encoder save all registry \"\\SOFTWARE\\Other\""},
                   code, {"XDG_CONFIG_HOME=" + dir.Path()}),
        "0\t\n0\t\n");
    EXPECT_EQ(window.Ask("filter add 0 stats"), "0\t\n");
    EXPECT_EQ(window.Ask("filter save preset all registry " + key), "0\t\n");
    // The window's next store sees what the script saved.
    EXPECT_EQ(window.Ask("encoder load all registry \"\\SOFTWARE\\Other\""), "0\t\n");
    EXPECT_EQ(window.Ask("encoder get exists current"), "0\t1\n");
    const std::string hive = ReadText(dir.File("quillwave/registry.reg"));
    EXPECT_NE(hive.find("[HKEY_CURRENT_USER\\SOFTWARE\\Other\\Encoder Settings]\n\"Active\"=\"OGG\"\n"),
              std::string::npos)
        << hive;
    EXPECT_NE(hive.find("[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Filter Settings\\Slot 0]\n"
                        "\"Class\"=\"STATS\"\n"),
              std::string::npos)
        << hive;
}

// The window reads every converter's settings at start and saves them all at exit; a script
// that stored a preset meanwhile keeps it, as the window changed none of those values.
TEST(SharedSettings, AnExitSaveWritesOnlyWhatItsProcessChanged) {
    TempDir dir;
    const std::string key = "\"\\SOFTWARE\\Brassmoor\\Quillwave\"";
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.Path()};
    int code = -1;
    EXPECT_EQ(RunProgram({CliPath(), "encoder activate OGG", "encoder save all registry " + key}, code, env),
              "0\t\n0\t\n");
    TConsoleProcess window(dir.Path());
    EXPECT_EQ(window.Ask("encoder load all registry " + key), "0\t\n");
    WriteText(dir.File("q.qwp"),
              "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=OGG\n"
              "[Encoder Settings OGG]\nRate=44100\nChannels=2\nBPS=16\nQualityMode=1\nQuality=250\n");
    EXPECT_EQ(RunProgram({CliPath(), "encoder load preset file \"" + dir.File("q.qwp") + "\"",
                          "encoder save OGG registry " + key},
                         code, env),
              "0\t\n0\t\n");
    EXPECT_EQ(window.Ask("encoder save all registry " + key), "0\t\n");
    const std::string hive = ReadText(dir.File("quillwave/registry.reg"));
    const size_t ogg = hive.find("Encoder Settings\\OGG]");
    ASSERT_NE(ogg, std::string::npos) << hive;
    EXPECT_NE(hive.find("\"Quality\"=dword:000000fa", ogg), std::string::npos) << hive;
}

}  // namespace
