/*
 * Tests TFilterSlots, a fixed row of filter slots between incoming audio and a converter. Each
 * block is cut into chunks of at most the block size handed to the converter's Open. Each chunk
 * passes the enabled filters in slot order before the converter receives it. Slots are managed by
 * text commands that answer a status, and while the chain is open, filters cannot be added or
 * removed. The fixture tests save and load whole chains or single slots to files and to a registry
 * kept in a temporary file, checking the layout and the refusal of damaged input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/filter_slots.h"
#include "fake_converter.h"
#include "filters/normalize_filter.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"
#include "test_support.h"

namespace {

const TSampleFormat kStereo{44100, 16, 2};

// Adds its tag to every sample it hands on and notes the piece sizes it was given.
class TTagFilter : public TPassthroughFilter {
  public:
    explicit TTagFilter(int16_t tag, std::vector<std::string>* log) : tag(tag), log(log) {}
    // Logs tag:byteCount for each piece before passing it on, so the log shows the slot order and
    // the chunk sizes.
    void Process(const int16_t* samples, int byteCount) override {
        log->push_back(std::to_string(tag) + ":" + std::to_string(byteCount));
        TPassthroughFilter::Process(samples, byteCount);
    }
    // Adds the tag to each sample it hands on; with tags 1 and 10, a zero sample comes out as 11
    // only if both filters ran.
    int Read(void* destination, int maxBytes) override {
        const int n = TPassthroughFilter::Read(destination, maxBytes);
        auto* d = static_cast<int16_t*>(destination);
        for (int i = 0; i < n / 2; ++i)
            d[i] = static_cast<int16_t>(d[i] + tag);
        return n;
    }

  private:
    int16_t tag;
    // Not owned; the test's vector must outlive the filter.
    std::vector<std::string>* log;
};

// The result starts as stale, so each failing command is checked to empty it.
std::string Send(TFilterSlots& slots, const std::string& text, int expectedStatus) {
    std::string result = "stale";
    EXPECT_EQ(slots.Command(text, result), expectedStatus) << text;
    return result;
}

TEST(FilterSlots, CommandTable) {
    // 256 slots, indexed 0 to 255.
    TFilterSlots slots(256);
    slots.setInputFormat(kStereo);
    // Indices outside 0..255 answer 2, and a non-number answers 1 or 4 depending on the command.
    // Command and configure on an empty slot answer 7, while removing an empty slot succeeds. An
    // unknown class answers 5 and class names come back uppercase. Move leaves its source empty,
    // while swap exchanges both slots.
    struct Case {
        const char* text;
        int status;
        const char* result;
    } cases[] = {
        {"get count", 0, "256"},
        {"get empty 255", 0, "1"},
        {"get empty 256", 2, ""},
        {"get empty x", 4, ""},
        {"get 0", 0, ""},
        {"get 256", 2, ""},
        {"get", 4, ""},
        {"add 0 norm", 0, ""},
        {"get 0", 0, "NORM"},
        {"get empty 0", 0, "0"},
        {"add 0 FOO", 5, ""},
        {"add 0", 1, ""},
        {"add x norm", 1, ""},
        {"add 256 norm", 2, ""},
        {"add -1 norm", 2, ""},
        {"command 0 get factor", 0, "1.000000"},
        {"command 1 get factor", 7, ""},
        {"configure 1", 7, ""},
        {"configure 0", 0, ""},
        {"configure", 1, ""},
        {"command 300 get id", 2, ""},
        {"remove 7", 0, ""},
        {"remove x", 1, ""},
        {"remove 999", 2, ""},
        {"add 2 Stats", 0, ""},
        {"move 2 5", 0, ""},
        {"get 5", 0, "STATS"},
        {"get 2", 0, ""},
        {"swap 0 5", 0, ""},
        {"get 0", 0, "STATS"},
        {"get 5", 0, "NORM"},
        {"swap 0", 1, ""},
        {"move 0 256", 2, ""},
        {"classes get count", 0, "3"},
        {"classes get 1", 0, "STATS"},
        {"classes list", 1, ""},
        {"remove all", 0, ""},
        {"get 0", 0, ""},
        {"load preset 300 file x", 2, ""},
        {"load presets all file x", 1, ""},
        {"load preset all disk x", 1, ""},
        {"frobnicate", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Send(slots, c.text, c.status), c.result) << c.text;
}

TEST(FilterSlots, BlocksPassEnabledFiltersInSlotOrderInChunks) {
    std::vector<std::string> log;
    TFilterSlots slots(8);
    slots.setInputFormat(kStereo);
    slots.setSlot(0, std::make_unique<TTagFilter>(1, &log));
    slots.setSlot(2, std::make_unique<TTagFilter>(10, &log));
    TFakeConverter converter;
    // The converter is opened with a 16384-byte block, which is the chunk size Process uses.
    ASSERT_TRUE(slots.Open(&converter, "out.fk"));
    EXPECT_EQ(converter.openBlockBytes, 16384);
    std::vector<int16_t> block(20000, 0);  // 40000 bytes
    // The 40000 bytes split as 16384 + 16384 + 7232 (40000 - 32768); each chunk goes through slot
    // 0 and then slot 2 before the next chunk starts.
    EXPECT_EQ(slots.Process(block.data(), 40000), 40000);
    EXPECT_EQ(log,
              (std::vector<std::string>{"1:16384", "10:16384", "1:16384", "10:16384", "1:7232", "10:7232"}));
    EXPECT_EQ(converter.writes, (std::vector<int>{16384, 16384, 7232}));
    // A zero sample that carries both tags: 0 + 1 + 10.
    EXPECT_EQ(converter.data.front(), 11);

    // Disabling slot 0 sends the next block straight to slot 2.
    log.clear();
    std::string r;
    // Disabling is allowed while the chain is open, unlike the add and remove below.
    slots.Command("command 0 set enabled 0", r);
    converter.data.clear();
    slots.Process(block.data(), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"10:4"}));
    EXPECT_EQ(converter.data, (std::vector<int16_t>{10, 10}));

    // While the chain runs, its filters cannot be replaced.
    Send(slots, "add 0 norm", 10);
    Send(slots, "remove all", 10);
    // Close flushes the converter once and closes it once; afterwards the slots accept changes
    // again.
    EXPECT_TRUE(slots.Close());
    EXPECT_EQ(converter.flushes, 1);
    EXPECT_EQ(converter.closes, 1);
    Send(slots, "add 0 norm", 0);
}

TEST(FilterSlots, WithoutFiltersBlocksReachTheConverterInChunks) {
    TFilterSlots slots(4);
    slots.setInputFormat(kStereo);
    TFakeConverter converter;
    ASSERT_TRUE(slots.Open(&converter, ""));
    std::vector<int16_t> block(24000, 1);
    // Even with no filters, the 48000 bytes arrive as 16384 + 16384 + 15232.
    slots.Process(block.data(), 48000);
    EXPECT_EQ(converter.writes, (std::vector<int>{16384, 16384, 15232}));
    slots.Close();
}

TEST(FilterSlots, OpenUndoesWhatItOpenedWhenAFilterRefuses) {
    TFilterSlots slots(4);
    // With an 8-bit input and a stats filter in slot 1, Open fails, the converter is closed once
    // and the slots stay closed.
    slots.setInputFormat({44100, 8, 2});
    std::string r;
    slots.Command("add 1 stats", r);
    TFakeConverter converter;
    EXPECT_FALSE(slots.Open(&converter, "x"));
    EXPECT_EQ(converter.closes, 1);
    EXPECT_FALSE(slots.IsOpen());
    // A converter that refuses to open also makes Open fail.
    converter.openResult = false;
    slots.setInputFormat(kStereo);
    EXPECT_FALSE(slots.Open(&converter, "x"));
}

// Settings loaded while recording (by a preset or a dialog) must not reach a cut: the audio
// keeps the format the recording started with.
TEST(FilterSlots, EveryFileOfARecordingIsWrittenWithItsFirstSettings) {
    TFilterSlots slots(4);
    slots.setInputFormat(kStereo);
    TFakeConverter converter;
    converter.setting = 1;
    ASSERT_TRUE(slots.Open(&converter, "a"));
    // Changes that a mid-recording load would leave behind; the switches below must still open
    // with kStereo and setting 1.
    converter.format = {22050, 16, 1};  // what a load during the recording leaves
    converter.setting = 5;
    EXPECT_TRUE(slots.SwitchFile("b"));
    EXPECT_TRUE(slots.SwitchFile("c"));
    converter.openResult = false;
    // A failing switch is still attempted with the first settings, so d is recorded too.
    EXPECT_FALSE(slots.SwitchFile("d"));
    EXPECT_EQ(converter.opened, (std::vector<std::string>{"a", "b", "c", "d"}));
    for (const TSampleFormat& f : converter.openedFormats)
        EXPECT_TRUE(f == kStereo);
    EXPECT_EQ(converter.openedSettings, (std::vector<int>{1, 1, 1, 1}));
    // The loaded settings stay with the converter for the next recording.
    EXPECT_TRUE(converter.format == (TSampleFormat{22050, 16, 1}));
    EXPECT_EQ(converter.setting, 5);
    slots.Close();
    converter.openResult = true;
    // The next recording picks up the loaded format and setting.
    ASSERT_TRUE(slots.Open(&converter, "e"));
    EXPECT_TRUE(converter.openedFormats.back() == (TSampleFormat{22050, 16, 1}));
    EXPECT_EQ(converter.openedSettings.back(), 5);
    slots.Close();
}

class FilterSlotFiles : public ::testing::Test {
  protected:
    // Each test starts with STATS in slot 0 and NORM in slot 3, the latter with factor 2.5 and
    // mode decrease, and with the registry redirected to a temporary file.
    void SetUp() override {
        slots.setInputFormat(kStereo);
        std::string r;
        slots.Command("add 0 stats", r);
        slots.Command("add 3 norm", r);
        slots.Command("command 3 set factor 2.5", r);
        slots.Command("command 3 set mode decrease", r);
        RegistryHive::UseFileForProcess(dir.File("registry.reg"));
    }
    TempDir dir;
    TFilterSlots slots{256};
};

TEST_F(FilterSlotFiles, PresetAllFileHasTheDocumentedLayoutAndLoadsBack) {
    const std::string file = dir.File("chain.qfs");
    Send(slots, "save preset all file \"" + file + "\"", 0);
    // Count is the number of occupied slots and Slot N gives the slot index of the Nth of them.
    // Each of those slots then has one section naming its class and one holding that filter's
    // settings.
    EXPECT_EQ(ReadText(file),
              "[Quillwave Settings]\nContent=Filter Preset All\nVersion=1\n\n"
              "[Filter Settings]\nCount=2\nSlot 0=0\nSlot 1=3\n\n"
              "[Filter Settings Slot 0]\nClass=STATS\n\n"
              "[Filter Settings Slot 0 STATS]\nEnabled=1\n\n"
              "[Filter Settings Slot 3]\nClass=NORM\n\n"
              "[Filter Settings Slot 3 NORM]\nEnabled=1\nFactor=2.500000\nBias=0\nMode=decrease\n"
              "DeadInterval=10.000000\nSlope=5000.000000\n");
    TFilterSlots other(256);
    other.setInputFormat(kStereo);
    // PASS in slot 7 is not in the file, so loading the whole chain must empty slot 7.
    Send(other, "add 7 pass", 0);
    Send(other, "load preset all file \"" + file + "\"", 0);
    EXPECT_EQ(Send(other, "get 0", 0), "STATS");
    EXPECT_EQ(Send(other, "get 3", 0), "NORM");
    EXPECT_EQ(Send(other, "get 7", 0), "");
    EXPECT_EQ(Send(other, "command 3 get mode", 0), "decrease");
    EXPECT_EQ(Send(other, "command 3 get factor", 0), "2.500000");
    Send(other, "load settings all file \"" + file + "\"", 8);  // a preset file is not a settings file
    Send(other, "load preset 0 file \"" + file + "\"", 8);      // nor a single-slot one
}

TEST_F(FilterSlotFiles, SaveReplacesTheWholeFileOrNothing) {
    const std::string file = dir.File("chain.qfs");
    WriteText(file, "[Old]\nStale=1\n");
    // A successful save replaces the old file whole rather than merging into it.
    Send(slots, "save settings 3 file \"" + file + "\"", 0);
    const std::string saved = ReadText(file);
    EXPECT_EQ(saved.find("Stale"), std::string::npos);
    EXPECT_NE(saved.find("Content=Filter Settings Single"), std::string::npos);
    EXPECT_NE(saved.find("[Filter Settings NORM]"), std::string::npos);
    // An empty slot fails the save, and the old file survives untouched.
    Send(slots, "save settings 5 file \"" + file + "\"", 9);
    EXPECT_EQ(ReadText(file), saved);
    // A folder where the file should be cannot be replaced.
    std::filesystem::create_directory(dir.File("folder.qfs"));
    // Saving onto a folder fails and leaves the folder in place; a path whose parent folders do
    // not exist fails the same way.
    Send(slots, "save preset all file \"" + dir.File("folder.qfs") + "\"", 9);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.qfs")));
    Send(slots, "save preset all file \"" + dir.File("no/such/folder/x.qfs") + "\"", 9);
}

TEST_F(FilterSlotFiles, HeaderChecksOnLoad) {
    const std::string file = dir.File("h.qfs");
    const std::string body = "[Filter Settings]\nCount=0\n";
    // Content is compared case-insensitively and version 0 is accepted. Version 2, a missing
    // version and another content kind answer 8.
    for (const auto& [header, status] : std::vector<std::pair<std::string, int>>{
             {"[Quillwave Settings]\nContent=FILTER PRESET ALL\nVersion=1\n", 0},
             {"[Quillwave Settings]\nContent=Filter Preset All\nVersion=0\n", 0},
             {"[Quillwave Settings]\nContent=Filter Preset All\nVersion=2\n", 8},
             {"[Quillwave Settings]\nContent=Filter Preset All\n", 8},
             {"[Quillwave Settings]\nContent=Filter Settings All\nVersion=1\n", 8},
         }) {
        WriteText(file, header + body);
        // STATS is put back each time, so a successful load shows by emptying slot 0 and a refused
        // one by leaving it.
        Send(slots, "add 0 stats", 0);
        Send(slots, "load preset all file \"" + file + "\"", status);
        // "Count" = 0 empties every slot and succeeds.
        EXPECT_EQ(Send(slots, "get 0", 0), status == 0 ? "" : "STATS") << header;
    }
    // A missing file is a load failure as well.
    Send(slots, "load preset all file \"" + dir.File("missing.qfs") + "\"", 8);
}

TEST_F(FilterSlotFiles, RegistryPresetWithoutCountChangesNothing) {
    Send(slots, "save preset all registry \\SOFTWARE\\Test\\Chain", 0);
    TFilterSlots other(256);
    other.setInputFormat(kStereo);
    // A chain saved to the registry loads into another slot set, settings included.
    Send(other, "load preset all registry \\SOFTWARE\\Test\\Chain", 0);
    EXPECT_EQ(Send(other, "get 3", 0), "NORM");
    EXPECT_EQ(Send(other, "command 3 get factor", 0), "2.500000");
    Send(other, "add 9 pass", 0);
    // A key with no stored count answers 8 and leaves the chain as it was, PASS in slot 9
    // included.
    Send(other, "load preset all registry \\SOFTWARE\\Test\\Empty", 8);
    EXPECT_EQ(Send(other, "get 9", 0), "PASS");
    // Loading settings into a filter without a section gives it its defaults.
    Send(other, "load settings 3 registry \\SOFTWARE\\Test\\Empty", 0);
    EXPECT_EQ(Send(other, "command 3 get factor", 0), "0.000000");
    // Writes the in-memory hive to its file so its text can be checked.
    RegistryHive::Instance().Save();
    EXPECT_NE(ReadText(dir.File("registry.reg"))
                  .find("[HKEY_CURRENT_USER\\SOFTWARE\\Test\\Chain\\Filter Settings\\Slot 3\\NORM]"),
              std::string::npos);
}

// More entries than slots is damage: refused at once, before the chain is emptied.
TEST_F(FilterSlotFiles, DamagedPresetCountsChangeNothing) {
    const std::string file = dir.File("big.qfs");
    // 257 is one more than the 256 slots, and 2147483647 is the largest int.
    for (const char* count : {"257", "2147483647"}) {
        WriteText(file, std::string("[Quillwave Settings]\nContent=Filter Preset All\nVersion=1\n"
                                    "[Filter Settings]\nCount=") +
                            count + "\nSlot 0=1\n[Filter Settings Slot 1]\nClass=NORM\n");
        Send(slots, "load preset all file \"" + file + "\"", 8);
        // Still the two filters from SetUp, each in its own slot.
        EXPECT_EQ(slots.OccupiedCount(), 2) << count;
        EXPECT_EQ(Send(slots, "get 0", 0), "STATS");
        EXPECT_EQ(Send(slots, "get 3", 0), "NORM");
    }
}

}  // namespace
