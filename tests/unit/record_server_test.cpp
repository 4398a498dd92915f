/*
 * Drives TRecordServer through its text commands: each string goes to Command, which returns a
 * numeric status and fills a result string. A parameterised suite checks on a fresh idle server
 * how keywords, quoting, extra words and malformed input are answered, and that none of them
 * leaves the idle state. The other tests cover the output file name, disk statistics while idle,
 * saving and loading settings to a registry hive file or a preset file, and the error text that
 * "get error" gives after "record" fails to start. The hive tests point the hive at a temporary
 * file with RegistryHive::UseFileForProcess before creating the server.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/record_server.h"
#include "settings/registry_hive.h"
#include "test_support.h"

namespace {

struct Answer {
    int status;
    std::string result;
};

Answer Send(TRecordServer& server, const std::string& text) {
    Answer a;
    // The result starts as "stale", so the cases that expect "" show that Command empties the
    // result even when it fails.
    a.result = "stale";
    a.status = server.Command(text, a.result);
    return a;
}

struct ServerCase {
    std::string command;
    int status;
    std::string result;
};

class IdleServer : public ::testing::TestWithParam<ServerCase> {};

// Each case gets a fresh server and must leave it in rsIdle, so no command here, "stop" included,
// starts anything.
TEST_P(IdleServer, Answers) {
    TRecordServer server;
    const Answer a = Send(server, GetParam().command);
    EXPECT_EQ(a.status, GetParam().status) << GetParam().command;
    EXPECT_EQ(a.result, GetParam().result) << GetParam().command;
    EXPECT_EQ(server.State(), rsIdle);
}

// Keywords match in any case and words after a complete command are ignored; idle, "get error"
// gives "" and "get failed" gives "0". "output limit" takes only a plain number; missing, negative
// or suffixed values share the status of an unknown command. The disk reserve reads 2097152, that
// is 2 MiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdleServer,
    ::testing::Values(ServerCase{"get recording", 0, "0"}, ServerCase{"GET PAUSED", 0, "0"},
                      ServerCase{"get recording extra words", 0, "0"}, ServerCase{"rec", 1, ""},
                      ServerCase{"", 1, ""}, ServerCase{"get", 4, ""}, ServerCase{"get foo", 4, ""},
                      ServerCase{"get error", 0, ""}, ServerCase{"get failed", 0, "0"},
                      ServerCase{"stop", 0, ""}, ServerCase{"pause", 10, ""}, ServerCase{"resume", 10, ""},
                      ServerCase{"output folder x", 1, ""}, ServerCase{"output file", 1, ""},
                      ServerCase{"output file \"\"", 1, ""}, ServerCase{"output", 1, ""},
                      ServerCase{"statistics get buffer percent", 10, ""},
                      ServerCase{"statistics get dropouts count", 10, ""},
                      ServerCase{"statistics get disk time", 0, "-1"},
                      ServerCase{"statistics get disk reserve", 0, "2097152"},
                      ServerCase{"statistics get disk size", 10, ""}, ServerCase{"output limit 4096", 0, ""},
                      ServerCase{"output limit", 1, ""}, ServerCase{"output limit -1", 1, ""},
                      ServerCase{"output limit 12k", 1, ""}, ServerCase{"\"get\" recording", 0, "0"},
                      ServerCase{"\x01\xff\xfe get", 1, ""}, ServerCase{"\"unterminated", 1, ""}));

TEST(RecordServer, OutputFileKeepsTheNameUnchangedAndQuoted) {
    TRecordServer server;
    // Keywords ignore case and runs of spaces, while the quoted name keeps its space and letter
    // case.
    EXPECT_EQ(Send(server, "OUTPUT  File   \"My Song.ogg\"").status, csOk);
    EXPECT_EQ(server.OutputFileName(), "My Song.ogg");
    // An unquoted name ends at the first space, so "trailing" is dropped, and the backslashes stay
    // as typed.
    EXPECT_EQ(Send(server, "output file C:\\rec\\A.OGG trailing").status, csOk);
    EXPECT_EQ(server.OutputFileName(), "C:\\rec\\A.OGG");
    // An empty quoted name is refused and the previous name stays.
    EXPECT_EQ(Send(server, "output file \"\"").status, csSyntax);
    EXPECT_EQ(server.OutputFileName(), "C:\\rec\\A.OGG");
}

// A scheduler asks how much room the next recording has before it starts one.
TEST(RecordServer, DiskStatisticsAnswerForTheOutputFolderWhileIdle) {
    TempDir dir;
    TRecordServer server;
    ASSERT_EQ(Send(server, "output file \"" + dir.File("next.ogg") + "\"").status, csOk);
    // The free space is answered while idle, for the folder of the chosen output file, and must be
    // positive.
    const Answer free = Send(server, "statistics get disk free");
    EXPECT_EQ(free.status, csOk);
    EXPECT_GT(std::stoll(free.result), 0);
    // The buffer statistic, unlike the disk one, is refused as the wrong state while idle.
    EXPECT_EQ(Send(server, "statistics get buffer percent").status, csWrongState);
}

TEST(RecordServer, KeywordsIgnoreCase) {
    TRecordServer server;
    for (const char* text : {"STOP", "sToP", "stop"})
        EXPECT_EQ(Send(server, text).status, csOk);
    for (const char* text : {"GET RECORDING", "get recording", "Get Recording"}) {
        EXPECT_EQ(Send(server, text).result, "0");
    }
}

// A key name the hive file cannot hold fails the save; everything else stays readable.
TEST(RecordServer, SettingsSavesNeverWriteAFileTheReaderRejects) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    RegistryHive::UseFileForProcess(file);
    TRecordServer server;
    // The save with a plain key writes a valid file; the keys holding a newline or a carriage
    // return must fail without changing it.
    EXPECT_EQ(Send(server, "encoder save all registry \"\\SOFTWARE\\Brassmoor\\Quillwave\"").status, csOk);
    EXPECT_EQ(Send(server, "encoder save OGG registry \"\\SOFTWARE\\e\nf\"").status, csSaveFailed);
    EXPECT_EQ(Send(server, "filter save preset all registry \"\\SOFTWARE\\a\rb\"").status, csSaveFailed);
    EXPECT_EQ(Send(server, "encoder load OGG registry \"\\SOFTWARE\\e\nf\"").status, csLoadFailed);
    RegistryHive::UseFileForProcess(file);  // as the next start reads it
    TRecordServer next;
    EXPECT_EQ(Send(next, "encoder load all registry \"\\SOFTWARE\\Brassmoor\\Quillwave\"").status, csOk);
    // An empty SetAsideFile after the load shows the hive file was accepted as it was.
    EXPECT_TRUE(RegistryHive::Instance().SetAsideFile().empty());
    // No key with a raw newline reached the file.
    EXPECT_EQ(ReadText(file).find("e\nf"), std::string::npos);
}

TEST(RecordServer, AFailedRegistrySaveIsNotSeenByLaterLoads) {
    TempDir dir;
    // A plain file where the settings folder should be makes every save fail, and the loads after
    // it then fail as well.
    WriteText(dir.File("plain"), "a file where the settings folder should be\n");
    RegistryHive::UseFileForProcess(dir.File("plain/registry.reg"));
    TRecordServer server;
    EXPECT_EQ(Send(server, "encoder save all registry \"\\SOFTWARE\\Q\"").status, csSaveFailed);
    EXPECT_EQ(Send(server, "encoder load all registry \"\\SOFTWARE\\Q\"").status, csLoadFailed);
    EXPECT_EQ(Send(server, "filter add 0 stats").status, csOk);
    EXPECT_EQ(Send(server, "filter save preset all registry \"\\SOFTWARE\\Q\"").status, csSaveFailed);
    EXPECT_EQ(Send(server, "filter load preset all registry \"\\SOFTWARE\\Q\"").status, csLoadFailed);
    // The filter added in memory stays through the failed saves and loads, and is reported in
    // upper case.
    EXPECT_EQ(Send(server, "filter get 0").result, "STATS");
}

// A settings save that fails says why in its result text, for encoders and filters alike.
TEST(RecordServer, AFailedSettingsSaveSaysWhy) {
    TempDir dir;
    // The folder "missing" does not exist, so each save ends with the system's text for ENOENT
    // after the path.
    const std::string file = dir.File("missing/s.qwp");
    TRecordServer server;
    EXPECT_EQ(Send(server, "filter add 0 stats").status, csOk);
    for (const char* command : {"encoder save all file", "encoder save preset file",
                                "filter save preset all file", "filter save settings 0 file"}) {
        SCOPED_TRACE(command);
        const Answer answer = Send(server, std::string(command) + " \"" + file + "\"");
        EXPECT_EQ(answer.status, csSaveFailed);
        EXPECT_EQ(answer.result,
                  "Could not save the settings to \"" + file + "\": No such file or directory.");
    }
}

// "record" that cannot start says why, naming the file or folder in the way.
TEST(RecordServer, AFailedStartGivesTheReason) {
    TempDir dir;
    WriteText(dir.File("plain"), "x");
    WriteText(dir.File("kept.ogg"), "x");
    ::chmod(dir.File("kept.ogg").c_str(), 0444);
    struct Case {
        std::string name;
        std::string error;
    };
    // For each case "output file" is accepted but "record" fails; the error names the file or
    // folder in the way, "get failed" reads "1", and the server is not recording.
    std::vector<Case> cases = {
        {dir.File("missing/a.ogg"), "Could not create \"" + dir.File("missing/a.ogg") + "\": the folder \"" +
                                        dir.File("missing") + "\" does not exist."},
        {dir.Path(), "Could not create \"" + dir.Path() + "\": it is a folder."},
        {dir.File("plain/a.ogg"), "Could not create \"" + dir.File("plain/a.ogg") + "\": \"" +
                                      dir.File("plain") + "\" is not a folder."},
        // Also for root, whom the permission bits do not stop.
        {dir.File("kept.ogg"),
         "Could not record to \"" + dir.File("kept.ogg") + "\": the file is read-only."},
    };
    // The folder is made readable and searchable but not writable for its owner, so creating a
    // file in it is denied.
    if (geteuid() != 0) {  // root writes anywhere
        std::filesystem::create_directory(dir.File("locked"));
        std::filesystem::permissions(dir.File("locked"),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        cases.push_back({dir.File("locked/a.ogg"),
                         "Could not create \"" + dir.File("locked/a.ogg") + "\": Permission denied."});
    }
    TRecordServer server;
    // OGG is activated first, so these failures come from the output path rather than from the
    // encoder choice.
    EXPECT_EQ(Send(server, "encoder activate OGG").status, csOk);
    for (const Case& c : cases) {
        EXPECT_EQ(Send(server, "output file \"" + c.name + "\"").status, csOk);
        EXPECT_EQ(Send(server, "record").status, csStartFailed);
        EXPECT_EQ(Send(server, "get error").result, c.error);
        EXPECT_EQ(Send(server, "get failed").result, "1");
        EXPECT_EQ(Send(server, "get recording").result, "0");
    }
    // Nothing in the way of the file: the converter refused its format.
    const std::string preset = dir.File("eight.qwp");
    WriteText(preset,
              "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=OGG\n"
              "[Encoder Settings OGG]\nRate=44100\nChannels=2\nBPS=8\n");
    // Loading the eight-bit preset succeeds; the refusal comes only at "record", and no a.ogg is
    // left behind.
    EXPECT_EQ(Send(server, "encoder load preset file \"" + preset + "\"").status, csOk);
    EXPECT_EQ(Send(server, "output file \"" + dir.File("a.ogg") + "\"").status, csOk);
    EXPECT_EQ(Send(server, "record").status, csStartFailed);
    EXPECT_EQ(Send(server, "get error").result, "Could not start recording to \"" + dir.File("a.ogg") +
                                                    "\" with the chosen output format and settings.");
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.ogg")));
}

}  // namespace
