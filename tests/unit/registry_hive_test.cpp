#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/registry_hive.h"
#include "settings/registry_perm.h"
#include "test_support.h"

namespace {

const char kKey[] = "\\SOFTWARE\\Brassmoor\\Quillwave";

TEST(RegistryHive, WritesRegedit4TextWithTypedValues) {
    TempDir dir;
    RegistryHive hive(dir.File("registry.reg"));
    {
        TRegistryPerm perm(hive, kKey);
        perm.WriteInteger("Rate", 44100);
        perm.WriteString("Filename", "C:\\rec\\\"a\".ogg");
        const uint8_t bytes[2] = {1, 2};
        perm.WriteBinary("Bin", bytes, 2);
        perm.Descend("Encoder Settings");
        perm.WriteBool("Flag", true);
        perm.Ascend();
        perm.Close();
    }
    EXPECT_EQ(ReadText(dir.File("registry.reg")),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n"
              "\"Rate\"=dword:0000ac44\n"
              "\"Filename\"=\"C:\\\\rec\\\\\\\"a\\\".ogg\"\n"
              "\"Bin\"=hex:01,02\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings]\n"
              "\"Flag\"=dword:00000001\n\n");
}

TEST(RegistryHive, ReadsBackInAnotherProcessKeepingTheFirstCase) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    {
        RegistryHive hive(file);
        TRegistryPerm perm(hive, kKey);
        perm.Descend("Filter Settings");
        perm.WriteString("Mode", "smart\r\nwith breaks");
        perm.WriteFloat("Factor", 1.5);
        perm.Ascend();
        TRegistryPerm other(hive, "\\software\\BRASSMOOR\\quillwave");
        other.WriteInteger("Shared", 3);
        perm.Close();
    }
    const pid_t pid = fork();
    if (pid == 0) {
        RegistryHive hive(file);
        TRegistryPerm perm(hive, kKey);
        perm.Descend("filter settings");
        const bool ok =
            perm.ReadString("MODE", "") == "smart\r\nwith breaks" && perm.ReadFloat("Factor", 0) == 1.5;
        perm.Ascend();
        _exit(ok && perm.ReadInteger("shared", 0) == 3 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = ReadText(file);
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]"), std::string::npos);
    EXPECT_EQ(text.find("BRASSMOOR"), std::string::npos);
}

TEST(RegistryHive, TypesMustMatchOnRead) {
    TempDir dir;
    RegistryHive hive(dir.File("registry.reg"));
    TRegistryPerm perm(hive, kKey);
    perm.WriteString("Text", "12");
    perm.WriteInteger("Number", 12);
    EXPECT_EQ(perm.ReadInteger("Text", -1), -1);
    EXPECT_EQ(perm.ReadString("Number", "d"), "d");
    EXPECT_EQ(perm.ReadFloat("Number", 0.5), 0.5);
    uint8_t b[4];
    EXPECT_FALSE(perm.ReadBinary("Number", b, 4));
}

TEST(RegistryHive, ParsesWhatOtherToolsWrite) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    WriteText(
        file,
        "REGEDIT4\r\n\r\n; a comment\r\n[HKEY_CURRENT_USER\\Software\\Brassmoor\\Quillwave]\r\n"
        "\"Bin\"=hex:01,02,\\\r\n  03\r\n@=\"default\"\r\n\"Empty\"=hex(1):\r\n\"Num\"=dword:FFFFFFFF\r\n");
    RegistryHive hive(file);
    TRegistryPerm perm(hive, kKey);
    uint8_t b[3] = {};
    EXPECT_TRUE(perm.ReadBinary("Bin", b, 3));
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(perm.ReadString("", ""), "default");
    EXPECT_EQ(perm.ReadString("Empty", "dflt"), "dflt");  // a string without data bytes
    EXPECT_EQ(perm.ReadInteger("Num", 0), -1);
    EXPECT_TRUE(hive.SetAsideFile().empty());
}

TEST(RegistryHive, DamagedFilesAreSetAsideAndTheHiveStartsEmpty) {
    const std::string good =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n\"Rate\"=dword:0000ac44\n"
        "\"Name\"=\"value\"\n\n";
    for (const std::string& damaged :
         {good.substr(0, good.size() / 2), good.substr(0, good.size() - 3),
          std::string("\x7f"
                      "ELF\x01\x02"),
          std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n"), std::string("REGEDIT4\n\"orphan\"=dword:1\n"),
          std::string("REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n"),
          std::string("not a hive\n")}) {
        TempDir dir;
        const std::string file = dir.File("registry.reg");
        WriteText(file, damaged);
        RegistryHive hive(file);
        {
            TRegistryPerm perm(hive, kKey);
            EXPECT_EQ(perm.ReadInteger("Rate", 7), 7);
            perm.WriteInteger("Rate", 8000);
            perm.Close();
        }
        ASSERT_FALSE(hive.SetAsideFile().empty()) << damaged;
        EXPECT_EQ(ReadText(hive.SetAsideFile()), damaged);
        RegistryHive again(file);
        TRegistryPerm perm(again, kKey);
        EXPECT_EQ(perm.ReadInteger("Rate", 0), 8000);
    }
}

TEST(RegistryHive, SavesInAFolderItCreatesAndReportsFailure) {
    TempDir dir;
    RegistryHive hive(dir.File("deep/er/registry.reg"));
    TRegistryPerm perm(hive, kKey);
    perm.WriteInteger("A", 1);
    EXPECT_NO_THROW(perm.Close());
    EXPECT_TRUE(std::filesystem::exists(dir.File("deep/er/registry.reg")));

    std::filesystem::create_directory(dir.File("blocked"));
    RegistryHive blocked(dir.File("blocked"));  // a folder stands where the file should be
    TRegistryPerm other(blocked, kKey);
    other.WriteInteger("A", 1);
    EXPECT_THROW(other.Close(), EPermIOError);
}

TEST(RegistryHive, ProcessHiveFollowsXdgConfigHome) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    EXPECT_EQ(RegistryHive::DefaultFilePath(), dir.Path() + "/quillwave/registry.reg");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(RegistryHive::DefaultFilePath(), "/home/someone/.config/quillwave/registry.reg");
}

}  // namespace
