#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/registry_hive.h"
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

struct DamagedCase {
    std::string text;
    int32_t rate;  // what "Rate" reads, 7 when it is lost
    std::string name;
};

// A bad line costs that line (and the values of a key whose name is bad); a file that is no
// hive at all costs everything. Either way the damaged text is kept for the user when a save
// replaces it, and what is written then reads back whole.
TEST(RegistryHive, DamageCostsOnlyWhatCannotBeRead) {
    const std::string key = "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n";
    const std::string good = "REGEDIT4\n\n" + key + "\"Rate\"=dword:0000ac44\n\"Name\"=\"value\"\n\n";
    const DamagedCase cases[] = {
        {std::string("\x7f"
                     "ELF\x01\x02"),
         7, "-"},
        {"not a hive\n" + key + "\"Rate\"=dword:0000ac44\n", 7, "-"},
        {good.substr(0, good.size() - 4), 44100, "-"},  // cut off inside the last line
        {good.substr(0, good.find("ord:")), 7, "-"},    // cut off inside the last line's type
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"Rate\"=dword:1\n" + key + "\"Name\"=\"value\"\n", 7, "value"},
        {"REGEDIT4\n\"orphan\"=dword:1\n" + key + "\"Rate\"=dword:123456789\n\"Name\"=\"value\"\n", 7,
         "value"},
        {"REGEDIT4\n" + key + "\"Rate\"=dword:0000ac44\n\"Name\"=\"unterminated\n\"Other\"=hex:zz\n", 44100,
         "-"},
        // What a key name with a line break used to leave behind.
        {"REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\e\nf]\n\"Active\"=\"OGG\"\n\n" + key +
             "\"Rate\"=dword:0000ac44\n",
         44100, "-"},
    };
    for (const DamagedCase& c : cases) {
        TempDir dir;
        const std::string file = dir.File("registry.reg");
        WriteText(file, c.text);
        RegistryHive hive(file);
        {
            TRegistryPerm perm(hive, kKey);
            EXPECT_EQ(perm.ReadInteger("Rate", 7), c.rate) << c.text;
            EXPECT_EQ(perm.ReadString("Name", "-"), c.name) << c.text;
            perm.WriteInteger("Added", 1);
            perm.Close();
        }
        ASSERT_FALSE(hive.SetAsideFile().empty()) << c.text;
        EXPECT_EQ(ReadText(hive.SetAsideFile()), c.text);
        RegistryHive again(file);
        TRegistryPerm perm(again, kKey);
        EXPECT_EQ(perm.ReadInteger("Added", 0), 1);
        EXPECT_EQ(perm.ReadInteger("Rate", 7), c.rate) << c.text;
        EXPECT_EQ(perm.ReadString("Name", "-"), c.name) << c.text;
        perm.WriteInteger("Added", 2);
        perm.Close();
        EXPECT_TRUE(again.SetAsideFile().empty()) << ReadText(file);  // nothing in it was damaged
    }
}

// Editors and other tools leave files without a final line break; the last line counts.
TEST(RegistryHive, ReadsTheLastLineWithoutALineBreak) {
    const std::string key = "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n";
    for (const char* last : {"\"Rate\"=dword:0000ac44", "\"Rate\"=hex(4):44,ac,\\\n  00,00"}) {
        TempDir dir;
        const std::string file = dir.File("registry.reg");
        WriteText(file, "REGEDIT4\n\n" + key + "\"Name\"=\"value\"\n" + last);
        RegistryHive hive(file);
        TRegistryPerm perm(hive, kKey);
        EXPECT_EQ(perm.ReadInteger("Rate", 7), 44100) << last;
        EXPECT_EQ(perm.ReadString("Name", "-"), "value");
        perm.WriteInteger("Added", 1);
        perm.Close();
        EXPECT_TRUE(hive.SetAsideFile().empty()) << last;  // nothing was damaged
    }
}

// The registry allows 512 levels; a file nesting deeper (100,000 levels once crashed the
// save) loses only those keys, counted as damaged lines.
TEST(RegistryHive, KeysDeeperThanTheRegistryAllowsAreSkipped) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    std::string deep = "[HKEY_CURRENT_USER";
    std::string limit;
    for (int i = 1; i <= 100000; ++i) {
        deep += "\\k";
        if (i == 512)
            limit = deep + "]\n\"Kept\"=dword:00000001\n";
    }
    WriteText(file, "REGEDIT4\n\n" + limit + deep +
                        "]\n\"Lost\"=dword:00000001\n\n"
                        "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n\"Rate\"=dword:0000ac44\n");
    RegistryHive hive(file);
    TRegistryPerm perm(hive, kKey);
    EXPECT_EQ(perm.ReadInteger("Rate", 7), 44100);
    perm.WriteInteger("Added", 1);
    perm.Close();
    EXPECT_FALSE(hive.SetAsideFile().empty());
    const std::string text = ReadText(file);
    EXPECT_NE(text.find("\"Kept\"=dword:00000001"), std::string::npos);
    EXPECT_EQ(text.find("Lost"), std::string::npos);
    // Nor can a program make one.
    std::string path = kKey;
    while (path.size() < size_t{3} * 513)
        path += "\\k";
    EXPECT_THROW(TRegistryPerm(hive, path), ERegistryError);
}

// The window reads its settings at start and writes them all back at exit; a script saves in
// between. Writing back what was read is no change, so the script's save stays.
TEST(RegistryHive, WritingBackWhatWasReadUndoesNoOtherSave) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    {
        RegistryHive first(file);
        TRegistryPerm perm(first, kKey);
        perm.WriteInteger("Quality", 128);
        perm.WriteString("Name", "a");
        perm.WriteFloat("Level", 0.5);
        perm.Close();
    }
    RegistryHive window(file);
    RegistryHive script(file);
    int32_t quality = 0;
    std::string name;
    double level = 0;
    {
        TRegistryPerm perm(window, kKey);
        quality = perm.ReadInteger("Quality", 0);
        name = perm.ReadString("Name", "");
        level = perm.ReadFloat("Level", 0);
    }
    {
        TRegistryPerm perm(script, kKey);
        perm.WriteInteger("Quality", 250);
        perm.WriteString("Name", "b");
        perm.WriteFloat("Level", 0.25);
        perm.Close();
    }
    {
        TRegistryPerm perm(window, kKey);
        perm.WriteInteger("Quality", quality);
        perm.WriteString("Name", "c");  // changed by the window: the last writer wins
        perm.WriteFloat("Level", level);
        perm.Close();
    }
    RegistryHive later(file);
    TRegistryPerm perm(later, kKey);
    EXPECT_EQ(perm.ReadInteger("Quality", 0), 250);
    EXPECT_EQ(perm.ReadString("Name", ""), "c");
    EXPECT_EQ(perm.ReadFloat("Level", 0), 0.25);
}

// A stored value of the wrong type or size reads as the default; writing that default back
// leaves the stored value for the user (or a later version) rather than replacing it.
TEST(RegistryHive, ADefaultInPlaceOfAnUnreadableValueIsNotWrittenBack) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    const std::string stored =
        "\"Int\"=\"text\"\n\"Text\"=dword:00000001\n\"Level\"=hex:01,02,03\n\"Flag\"=hex:01\n";
    WriteText(file, "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n" + stored);
    RegistryHive hive(file);
    {
        TRegistryPerm perm(hive, kKey);
        EXPECT_EQ(perm.ReadInteger("Int", 5), 5);
        EXPECT_EQ(perm.ReadString("Text", "d"), "d");
        EXPECT_EQ(perm.ReadFloat("Level", 0.5), 0.5);
        EXPECT_EQ(perm.ReadBool("Flag", true), true);
        perm.WriteInteger("Int", 5);
        perm.WriteString("Text", "d");
        perm.WriteFloat("Level", 0.5);
        perm.WriteBool("Flag", true);
        perm.WriteInteger("Added", 1);
        perm.Close();
    }
    EXPECT_NE(ReadText(file).find(stored), std::string::npos) << ReadText(file);
    // A value the program chose is written.
    TRegistryPerm perm(hive, kKey);
    perm.WriteInteger("Int", 6);
    perm.Close();
    EXPECT_NE(ReadText(file).find("\"Int\"=dword:00000006"), std::string::npos);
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

// Two hives on one file stand for two processes.
TEST(RegistryHive, SavesApplyOnlyTheirOwnChangesToWhatOthersSaved) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    RegistryHive window(file);
    RegistryHive script(file);
    TRegistryPerm held(window, kKey);  // open for the window's whole life
    held.WriteInteger("Shared", 1);
    held.WriteInteger("Gone", 1);
    held.Close();
    {
        TRegistryPerm perm(script, "\\SOFTWARE\\Other");
        perm.WriteString("Active", "OGG");
        perm.Close();
        TRegistryPerm mine(script, kKey);
        EXPECT_EQ(mine.ReadInteger("Shared", 0), 1);
        mine.WriteInteger("Shared", 2);
        mine.WriteInteger("Script", 3);
        mine.Close();
    }
    // The window saves what it changed at exit; what the script saved stays.
    held.WriteInteger("Window", 4);
    window.DeleteValue("SOFTWARE\\Brassmoor\\Quillwave", "Gone");
    held.Close();
    RegistryHive later(file);
    TRegistryPerm other(later, "\\SOFTWARE\\Other");
    EXPECT_EQ(other.ReadString("Active", ""), "OGG");
    TRegistryPerm perm(later, kKey);
    EXPECT_EQ(perm.ReadInteger("Shared", 0), 2);
    EXPECT_EQ(perm.ReadInteger("Script", 0), 3);
    EXPECT_EQ(perm.ReadInteger("Window", 0), 4);
    EXPECT_EQ(perm.ReadInteger("Gone", 0), 0);
    // A store the window opens now sees the script's values; the last writer of a value wins.
    TRegistryPerm fresh(window, kKey);
    EXPECT_EQ(fresh.ReadInteger("Script", 0), 3);
    fresh.WriteInteger("Shared", 5);
    fresh.Close();
    script.DeleteKey("SOFTWARE\\Other");
    EXPECT_TRUE(script.Save());
    RegistryHive last(file);
    EXPECT_EQ(TRegistryPerm(last, kKey).ReadInteger("Shared", 0), 5);
    EXPECT_EQ(last.Serialize().find("Other"), std::string::npos);
}

TEST(RegistryHive, ProcessesSavingAtOnceLoseNothing) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    constexpr int kProcesses = 4;
    constexpr int kSaves = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            RegistryHive hive(file);
            bool ok = true;
            for (int k = 0; k < kSaves && ok; ++k) {
                TRegistryPerm perm(hive, kKey);
                perm.WriteInteger("P" + std::to_string(p) + "_" + std::to_string(k), k);
                ok = hive.Save();
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryHive hive(file);
    TRegistryPerm perm(hive, kKey);
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < kSaves; ++k)
            EXPECT_EQ(perm.ReadInteger("P" + std::to_string(p) + "_" + std::to_string(k), -1), k);
    }
}

TEST(RegistryHive, NamesTheFileCannotHoldAreRefused) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    RegistryHive hive(file);
    TRegistryPerm perm(hive, kKey);
    perm.WriteInteger("Kept", 1);
    for (const std::string& bad :
         {std::string("e\nf"), std::string("e\rf"), std::string("e\0f", 3), std::string("tab\there")}) {
        EXPECT_THROW(TRegistryPerm(hive, "\\SOFTWARE\\" + bad), ERegistryError);
        EXPECT_THROW(perm.Descend(bad), ERegistryError);
        EXPECT_THROW(perm.WriteInteger(bad, 1), ERegistryError);
    }
    perm.Descend("Level");  // the refused Descend left the level where it was
    perm.Ascend();
    EXPECT_THROW(perm.Ascend(), std::exception);
    perm.Close();
    RegistryHive again(file);
    EXPECT_EQ(TRegistryPerm(again, kKey).ReadInteger("Kept", 0), 1);
    TRegistryPerm probe(again, kKey);
    probe.WriteInteger("Kept", 2);
    probe.Close();
    EXPECT_TRUE(again.SetAsideFile().empty());
}

TEST(RegistryHive, AFailedSaveLeavesTheViewAsOnDisk) {
    TempDir dir;
    WriteText(dir.File("plain"), "a file where the folder should be\n");
    RegistryHive hive(dir.File("plain/registry.reg"));
    {
        TRegistryPerm perm(hive, kKey);
        perm.WriteInteger("Lost", 1);
        EXPECT_THROW(perm.Close(), EPermIOError);
    }
    EXPECT_FALSE(hive.HasUnsavedChanges());
    EXPECT_EQ(TRegistryPerm(hive, kKey).ReadInteger("Lost", 0), 0);

    // A file that exists but cannot be read is not replaced by a save.
    const std::string file = dir.File("registry.reg");
    WriteText(file, "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:00000001\n");
    RegistryHive view(file);
    TRegistryPerm perm(view, kKey);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    perm.WriteInteger("Lost", 1);
    EXPECT_THROW(perm.Close(), EPermIOError);
    EXPECT_EQ(perm.ReadInteger("Lost", 0), 0);
}

TEST(RegistryHive, ProcessHiveFollowsXdgConfigHome) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    EXPECT_EQ(RegistryHive::DefaultFilePath(), dir.Path() + "/quillwave/registry.reg");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(RegistryHive::DefaultFilePath(), "/home/someone/.config/quillwave/registry.reg");
}

// Keys and values stay in the order they were first written, under the case they were first
// written in; one deleted and written again goes to the end. A file naming a key or value twice
// reads as one, at the place of its first line, with the last line's data.
TEST(RegistryHive, KeysAndValuesKeepTheirOrderAndFirstCase) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    WriteText(
        file,
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Q]\n\"a\"=dword:00000001\n\"b\"=dword:00000002\n\n"
        "[HKEY_CURRENT_USER\\P]\n\n[HKEY_CURRENT_USER\\q]\n\"A\"=dword:00000003\n\"c\"=dword:00000004\n");
    RegistryHive hive(file);
    RegistryHive::Value value;
    value.type = RegistryHive::kDword;
    value.data = {9, 0, 0, 0};
    hive.SetValue("Q", "B", value);  // in place, named as before
    hive.DeleteValue("q", "A");      // gone, then written again: at the end
    hive.SetValue("Q", "A", value);
    hive.DeleteKey("p");  // gone, then made again: after Q
    hive.CreateKey("P\\Sub");
    hive.SetValue("R", "x", value);
    ASSERT_TRUE(hive.Save());
    const std::string expected =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Q]\n\"b\"=dword:00000009\n\"c\"=dword:00000004\n"
        "\"A\"=dword:00000009\n\n[HKEY_CURRENT_USER\\P]\n\n[HKEY_CURRENT_USER\\P\\Sub]\n\n"
        "[HKEY_CURRENT_USER\\R]\n\"x\"=dword:00000009\n\n";
    EXPECT_EQ(ReadText(file), expected);
    EXPECT_EQ(hive.Serialize(), expected);
    RegistryHive again(file);
    ASSERT_TRUE(again.GetValue("q", "a", value));
    EXPECT_EQ(value.data[0], 9);
    EXPECT_TRUE(again.KeyHoldsAnything("p"));
    EXPECT_FALSE(again.GetValue("Q", "d", value));
}

}  // namespace
