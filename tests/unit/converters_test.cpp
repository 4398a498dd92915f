/*
 * Drives the encoder list, TConverters, through its text commands, using a null converter and fake
 * ones, and checks statuses, results and the format-changed flag. It also checks preset files and
 * registry keys. The fixture sends the registry to a temporary file, so registry saves can be read
 * back as text. The fakes keep what they load and can be told to fail a save, so tests can plant
 * values, break saves and damage stored sections. Statuses seen here: 0 success, 1 malformed, 2
 * index out of range, 4 missing or non-numeric index to get, 6 unknown or unavailable id, 8 load
 * failure, 9 save failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "encoders/converters.h"
#include "encoders/null_converter.h"
#include "fake_converter.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"
#include "settings/sample_format_settings.h"
#include "test_support.h"

namespace {

// The result starts as stale, so a Command that leaves it untouched on failure is caught; every
// failing case expects it emptied.
std::string Send(TCommandReceptor& r, const std::string& text, int expectedStatus) {
    std::string result = "stale";
    EXPECT_EQ(r.Command(text, result), expectedStatus) << text;
    return result;
}

class Registry : public ::testing::Test {
  protected:
    // MISSING is built unavailable. Raw pointers to ONE and TWO are taken before ownership moves
    // into TConverters, so tests can set their fields and compare them with Active().
    Registry() {
        RegistryHive::UseFileForProcess(dir.File("registry.reg"));
        std::vector<std::unique_ptr<TConverter>> list;
        list.push_back(std::make_unique<TNullConverter>());
        list.push_back(std::make_unique<TFakeConverter>("MISSING", false));
        auto one = std::make_unique<TFakeConverter>("ONE");
        auto two = std::make_unique<TFakeConverter>("TWO");
        fakeOne = one.get();
        fakeTwo = two.get();
        list.push_back(std::move(one));
        list.push_back(std::move(two));
        converters = std::make_unique<TConverters>(std::move(list));
    }
    TempDir dir;
    TFakeConverter* fakeOne;
    TFakeConverter* fakeTwo;
    std::unique_ptr<TConverters> converters;
};

TEST_F(Registry, CommandTable) {
    // TakeFormatChanged reads and clears the flag, so the second call is false.
    EXPECT_TRUE(converters->TakeFormatChanged());  // set when created
    EXPECT_FALSE(converters->TakeFormatChanged());
    // Count is 3 of four converters because MISSING is unavailable, and activating it answers 6
    // like an unknown id. $2 indexes like 2, and lowercase ids such as two are found by get
    // exists.
    struct Case {
        const char* text;
        int status;
        const char* result;
    } cases[] = {
        {"get count", 0, "3"},
        {"get 0", 0, "NULL"},
        {"get $2", 0, "TWO"},
        {"get 3", 2, ""},
        {"get -1", 2, ""},
        {"get", 4, ""},
        {"get x", 4, ""},
        {"get exists current", 0, "1"},
        {"get exists missing", 0, "0"},
        {"get exists two", 0, "1"},
        {"get exists", 1, ""},
        {"command NULL get description", 0, "Null"},
        {"command null get name", 1, ""},
        {"command NULL set x", 1, ""},
        {"command current get streaming", 0, "0"},
        {"command current get extension", 0, ""},
        {"command current get id", 0, "NULL"},
        {"command", 1, ""},
        {"command XYZ get id", 6, ""},
        {"activate", 1, ""},
        {"activate XYZ", 6, ""},
        {"activate MISSING", 6, ""},
        {"configure XYZ", 6, ""},
        {"frobnicate", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Send(*converters, c.text, c.status), c.result) << c.text;
}

TEST_F(Registry, ActivationAndConfigurationSetTheFormatFlag) {
    // Clears the flag left by construction, so only the commands below can set it.
    converters->TakeFormatChanged();
    Send(*converters, "activate NULL", 0);
    EXPECT_FALSE(converters->TakeFormatChanged());  // already active
    Send(*converters, "configure one", 0);
    EXPECT_FALSE(converters->TakeFormatChanged());  // not the active one
    Send(*converters, "activate one", 0);
    EXPECT_TRUE(converters->TakeFormatChanged());
    EXPECT_EQ(Send(*converters, "command current get id", 0), "ONE");
    Send(*converters, "configure current", 0);
    EXPECT_TRUE(converters->TakeFormatChanged());
}

TEST_F(Registry, ConfigureCallsTheDialogRegisteredForTheId) {
    std::vector<std::string> shown;
    // The dialog is registered under a lowercase id and still matches TWO. ONE has no dialog, yet
    // configuring it still succeeds.
    RegisterConverterDialog("two", [&](TConverter& c) { shown.push_back(c.GetId()); });
    Send(*converters, "configure TWO", 0);
    Send(*converters, "configure ONE", 0);
    EXPECT_EQ(shown, std::vector<std::string>{"TWO"});
    // The registration outlives the test, so it is cleared; otherwise a later test could call the
    // lambda after its captured vector is gone.
    RegisterConverterDialog("TWO", nullptr);
}

TEST_F(Registry, LoadAndSaveArgumentsAreChecked) {
    // These are malformed (1): a missing target, an unknown medium, an empty id and an empty key.
    // An unknown id answers 6 for load and save alike, and a missing file answers 8.
    Send(*converters, "load preset file", 1);
    Send(*converters, "load preset disk x", 1);
    Send(*converters, "load \"\" file x", 1);
    Send(*converters, "load ONE registry \"\"", 1);
    Send(*converters, "load XYZ file x", 6);
    Send(*converters, "save XYZ registry \\SOFTWARE\\X", 6);
    Send(*converters, "load preset file \"" + dir.File("missing.qwp") + "\"", 8);
}

TEST_F(Registry, PresetFileHasTheFrameAndLoadsTheActiveConverter) {
    const std::string file = dir.File("p.qwp");
    Send(*converters, "activate TWO", 0);
    // TWO is saved with a one-channel 22050 format and setting 42 and then reset, so the load must
    // bring both back.
    fakeTwo->setting = 42;
    fakeTwo->format = {22050, 16, 1};
    Send(*converters, "save preset file \"" + file + "\"", 0);
    // The preset holds the frame section, the active id and only the active converter's own
    // section.
    EXPECT_EQ(ReadText(file),
              "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n\n[Encoder Settings]\nActive=TWO\n\n"
              "[Encoder Settings TWO]\nRate=22050\nChannels=1\nBPS=16\nSetting=42\n");
    fakeTwo->setting = 0;
    // With NULL active and the flag cleared, the load must both switch the active converter and
    // raise the flag.
    Send(*converters, "activate NULL", 0);
    converters->TakeFormatChanged();
    Send(*converters, "load preset file \"" + file + "\"", 0);
    EXPECT_EQ(converters->Active(), fakeTwo);
    EXPECT_EQ(fakeTwo->setting, 42);
    EXPECT_TRUE(converters->TakeFormatChanged());
    // The frame is checked: other kinds and versions are refused.
    WriteText(file,
              "[Quillwave Settings]\nContent=ENCODER PRESET\nVersion=1\n[Encoder Settings]\nActive=one\n"
              "[Encoder Settings ONE]\nRate=8000\nChannels=1\nBPS=16\n");
    Send(*converters, "load preset file \"" + file + "\"", 0);
    EXPECT_EQ(converters->Active(), fakeOne);
    // A newer version, a missing version and another content kind each answer 8.
    for (const char* header : {"Content=Encoder Preset\nVersion=2\n", "Content=Encoder Preset\n",
                               "Content=Encoder All\nVersion=1\n"}) {
        WriteText(file, std::string("[Quillwave Settings]\n") + header + "[Encoder Settings]\nActive=TWO\n");
        Send(*converters, "load preset file \"" + file + "\"", 8);
    }
}

TEST_F(Registry, FailedPresetLoadStillActivatesTheFoundConverter) {
    const std::string file = dir.File("bad.qwp");
    WriteText(file,
              "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n[Encoder Settings]\nActive=TWO\n");
    // The file names TWO but has no section for it, so the load fails, yet TWO has already been
    // made active.
    Send(*converters, "load preset file \"" + file + "\"", 8);
    EXPECT_EQ(converters->Active(), fakeTwo);
}

TEST_F(Registry, AllRoundTripsThroughTheRegistryHive) {
    const std::string key = "\\SOFTWARE\\Brassmoor\\Quillwave";
    Send(*converters, "activate ONE", 0);
    fakeOne->setting = 7;
    fakeTwo->setting = 9;
    // Saving all writes the active id and one section per converter, NULL included.
    Send(*converters, "save all registry \"" + key + "\"", 0);
    const std::string text = ReadText(dir.File("registry.reg"));
    EXPECT_NE(
        text.find(
            "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings]\n\"Active\"=\"ONE\""),
        std::string::npos);
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings\\NULL]\n"
                        "\"Rate\"=dword:0000ac44"),
              std::string::npos);
    // Both settings and the active converter are reset, so the load must restore all three.
    fakeOne->setting = fakeTwo->setting = 0;
    Send(*converters, "activate NULL", 0);
    Send(*converters, "load all registry \"" + key + "\"", 0);
    EXPECT_EQ(converters->Active(), fakeOne);
    EXPECT_EQ(fakeOne->setting, 7);
    EXPECT_EQ(fakeTwo->setting, 9);
    // Without "Active" the settings load but the answer is 8 and the active converter stays.
    {
        // Writes format and setting sections for every converter under another key, with no Active
        // value; the block ends perm before the load reads that key.
        TRegistryPerm perm("\\SOFTWARE\\Other");
        perm.Descend("Encoder Settings");
        for (const char* id : {"NULL", "ONE", "TWO"}) {
            perm.Descend(id);
            SaveSampleFormat({8000, 16, 1}, perm);
            perm.WriteInteger("Setting", 3);
            perm.Ascend();
        }
        perm.Ascend();
    }
    Send(*converters, "load all registry \\SOFTWARE\\Other", 8);
    EXPECT_EQ(converters->Active(), fakeOne);
    EXPECT_EQ(fakeTwo->setting, 3);
}

// One converter's damaged section costs only that converter its stored settings, for this
// run: the others load, and saving to the same key leaves the damaged values for the user
// until the converter's settings are changed.
TEST_F(Registry, ADamagedSectionCostsOnlyItsConverterAndIsNotOverwritten) {
    const std::string key = "\\SOFTWARE\\Brassmoor\\Quillwave";
    const std::string section = "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Encoder Settings\\";
    const std::string good = "\"Rate\"=dword:00001f40\n\"BPS\"=dword:00000010\n\"Channels\"=dword:00000001\n";
    // Writes a hive with Active=TWO, good NULL and TWO sections and the given damage in ONE, then
    // points the hive at it again so it is reread. It then loads, saves back to the same key,
    // saves elsewhere and saves again after a change.
    const auto check = [&](const std::string& damage) {
        WriteText(dir.File("registry.reg"), "REGEDIT4\n\n" + section.substr(0, section.size() - 1) +
                                                "]\n\"Active\"=\"TWO\"\n\n" + section + "NULL]\n" + good +
                                                "\n" + section + "ONE]\n" + damage + "\n" + section +
                                                "TWO]\n" + good + "\"Setting\"=dword:00000009\n");
        RegistryHive::UseFileForProcess(dir.File("registry.reg"));
        fakeOne->setting = 1;
        fakeTwo->setting = 2;
        fakeOne->format = fakeTwo->format = {44100, 16, 2};
        // The damaged ONE makes the whole load answer 8, but TWO is still activated and loaded,
        // and ONE keeps its earlier values.
        Send(*converters, "load all registry \"" + key + "\"", 8);
        EXPECT_EQ(converters->Active(), fakeTwo) << damage;
        EXPECT_EQ(fakeTwo->setting, 9);
        EXPECT_EQ(fakeTwo->format.Rate, 8000);
        EXPECT_EQ(fakeOne->setting, 1);  // what it held before
        EXPECT_EQ(fakeOne->format.Rate, 44100);
        fakeTwo->setting = 10;
        // Saving to the key the damage came from rewrites TWO, so setting 10 appears as dword
        // 0000000a, while ONE's damaged lines stay as they were.
        Send(*converters, "save all registry \"" + key + "\"", 0);
        std::string text = ReadText(dir.File("registry.reg"));
        EXPECT_NE(text.find(section + "ONE]\n" + damage), std::string::npos) << text;
        EXPECT_NE(text.find("\"Setting\"=dword:0000000a"), std::string::npos) << text;
        // Saved elsewhere, it is saved whole; changed, it is saved here too.
        Send(*converters, "save all registry \\SOFTWARE\\Other", 0);
        EXPECT_NE(
            ReadText(dir.File("registry.reg")).find("Other\\Encoder Settings\\ONE]\n\"Rate\"=dword:0000ac44"),
            std::string::npos);
        // Changing ONE's setting ends the protection, so this save writes ONE's current format
        // over the damage.
        fakeOne->setting = 3;
        Send(*converters, "save all registry \"" + key + "\"", 0);
        text = ReadText(dir.File("registry.reg"));
        EXPECT_NE(text.find(section + "ONE]\n\"Rate\"=dword:0000ac44"), std::string::npos) << text;
        EXPECT_NE(text.find("\"Setting\"=dword:00000003"), std::string::npos) << text;
    };
    // Nothing stored yet (a first start) is nothing to keep: the first save stores everything.
    Send(*converters, "load all registry \\SOFTWARE\\Fresh", 8);
    Send(*converters, "save all registry \\SOFTWARE\\Fresh", 0);
    EXPECT_NE(ReadText(dir.File("registry.reg")).find("Fresh\\Encoder Settings\\ONE]\n\"Rate\"="),
              std::string::npos);
    // A rate no format has, and a rate stored as text.
    check(
        "\"Rate\"=dword:ffffffff\n\"BPS\"=dword:00000010\n\"Channels\"=dword:00000001\n\"Setting\"=dword:"
        "00000005\n");
    check(
        "\"Rate\"=\"8000\"\n\"BPS\"=dword:00000010\n\"Channels\"=dword:00000001\n\"Setting\"=dword:"
        "00000005\n");
}

TEST_F(Registry, SingleFilesHoldOnlyTheirConverter) {
    const std::string file = dir.File("one.qwp");
    fakeOne->setting = 5;
    // A single file is tagged Encoder Single and holds only ONE's section, with no active id.
    Send(*converters, "save one file \"" + file + "\"", 0);
    EXPECT_EQ(ReadText(file),
              "[Quillwave Settings]\nContent=Encoder Single\nVersion=1\n\n"
              "[Encoder Settings ONE]\nRate=44100\nChannels=2\nBPS=16\nSetting=5\n");
    fakeOne->setting = 0;
    Send(*converters, "load ONE file \"" + file + "\"", 0);
    EXPECT_EQ(fakeOne->setting, 5);
    // The single file has no section for TWO, and load all answers 8 as well.
    Send(*converters, "load TWO file \"" + file + "\"", 8);  // no section for it
    Send(*converters, "load all file \"" + file + "\"", 8);
}

TEST_F(Registry, SaveFailureLeavesTheOldFileWhole) {
    const std::string file = dir.File("keep.qwp");
    WriteText(file, "[Old]\nKey=1\n");
    // TWO's save reports failure, so save all answers 9 and the file on disk must not change.
    fakeTwo->saveResult = false;
    Send(*converters, "save all file \"" + file + "\"", 9);
    EXPECT_EQ(ReadText(file), "[Old]\nKey=1\n");
    // NULL is active and saves fine, so the preset replaces the old contents.
    Send(*converters, "save preset file \"" + file + "\"", 0);  // NULL is active and saves fine
    EXPECT_EQ(ReadText(file).find("[Old]"), std::string::npos);
    // A folder where the file should be makes the save answer 9.
    std::filesystem::create_directory(dir.File("dir.qwp"));
    Send(*converters, "save preset file \"" + dir.File("dir.qwp") + "\"", 9);
}

}  // namespace
