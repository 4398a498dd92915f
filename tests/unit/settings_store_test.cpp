/*
 * Runs one set of read, write, nesting and reopening checks against each settings store behind the
 * TPerm interface: a registry hive, an INI file and a memory store. Each parameter pairs a name
 * with a factory that opens a fresh TPerm from the test's temporary folder and a hive built on
 * registry.reg inside it. SetUp builds that hive first so the factory can borrow it. The name
 * becomes the test-name suffix, and a test compares it to skip a store, as the reopen check does
 * for the memory store.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/engine_error.h"
#include "core/sample_format.h"
#include "settings/ini_file_perm.h"
#include "settings/memory_perm.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"
#include "settings/sample_format_settings.h"
#include "test_support.h"

namespace {

// The same behaviour is asked of every store.
struct Backend {
    // Shown after the test name in reports and compared by tests that skip a store.
    std::string name;
    // The registry factory uses only the hive, the INI factory only the folder, and the memory
    // factory neither.
    std::function<std::unique_ptr<TPerm>(const TempDir&, RegistryHive&)> open;
};

class EveryStore : public ::testing::TestWithParam<Backend> {
  protected:
    // The hive is built before the factory runs because the registry store is handed a reference
    // to it. It lives in a unique_ptr so a test can drop it and build a new one on the same file.
    void SetUp() override {
        hive = std::make_unique<RegistryHive>(dir.File("registry.reg"));
        perm = GetParam().open(dir, *hive);
    }
    // Members are destroyed in reverse order, so perm goes before hive and the folder is removed
    // last.
    TempDir dir;
    std::unique_ptr<RegistryHive> hive;
    std::unique_ptr<TPerm> perm;
};

TEST_P(EveryStore, MissingValuesGiveDefaults) {
    EXPECT_EQ(perm->ReadInteger("Missing", 7), 7);
    EXPECT_EQ(perm->ReadFloat("Missing", 1.25), 1.25);
    EXPECT_TRUE(perm->ReadBool("Missing", true));
    EXPECT_FALSE(perm->ReadBool("Missing", false));
    EXPECT_EQ(perm->ReadString("Missing", "dflt"), "dflt");
    uint8_t buffer[2] = {9, 9};
    // A failed binary read leaves the caller's buffer as it was, which the 9 still at index 0
    // shows.
    EXPECT_FALSE(perm->ReadBinary("Missing", buffer, 2));
    EXPECT_EQ(buffer[0], 9);
}

TEST_P(EveryStore, ValuesReadBack) {
    perm->WriteInteger("Int", -123456);
    perm->WriteFloat("Float", 2.5);
    perm->WriteBool("Yes", true);
    perm->WriteBool("No", false);
    perm->WriteString("Text", "Hello World");
    // An empty string and a zero-length binary value are stored as present values: the empty
    // string wins over the default "dflt", and the zero-length read succeeds.
    perm->WriteString("Empty", "");
    const uint8_t bytes[5] = {0, 1, 254, 255, 128};
    perm->WriteBinary("Bin", bytes, 5);
    perm->WriteBinary("Nothing", nullptr, 0);
    EXPECT_EQ(perm->ReadInteger("INT", 0), -123456);  // names ignore case
    EXPECT_DOUBLE_EQ(perm->ReadFloat("Float", 0.0), 2.5);
    EXPECT_TRUE(perm->ReadBool("Yes", false));
    EXPECT_FALSE(perm->ReadBool("No", true));
    EXPECT_EQ(perm->ReadString("Text", ""), "Hello World");
    EXPECT_EQ(perm->ReadString("Empty", "dflt"), "");
    uint8_t read[5] = {};
    EXPECT_TRUE(perm->ReadBinary("Bin", read, 5));
    EXPECT_EQ(0, std::memcmp(read, bytes, 5));
    EXPECT_FALSE(perm->ReadBinary("Bin", read, 4));  // a different length is refused
    EXPECT_FALSE(perm->ReadBinary("Bin", read, 6));
    EXPECT_TRUE(perm->ReadBinary("Nothing", read, 0));
    // Settings written as integers are read as flags and the other way round.
    perm->WriteInteger("Flag", 1);
    EXPECT_TRUE(perm->ReadBool("Flag", false));
    // A flag written as true reads back as the integer 1.
    EXPECT_EQ(perm->ReadInteger("Yes", 0), 1);
}

TEST_P(EveryStore, LevelsNestAndAscendBeyondTheStartThrows) {
    perm->Descend("A");
    perm->Descend("B");
    perm->WriteInteger("Deep", 1);
    perm->Ascend();
    // After one Ascend the store is at level A, where Deep was never written, so the default 0
    // comes back.
    EXPECT_EQ(perm->ReadInteger("Deep", 0), 0);
    // Level names ignore case: B was written, and b finds it.
    perm->Descend("b");
    EXPECT_EQ(perm->ReadInteger("Deep", 0), 1);
    perm->Ascend();
    perm->Ascend();
    perm->WriteInteger("Top", 2);
    EXPECT_EQ(perm->ReadInteger("Top", 0), 2);
    EXPECT_THROW(perm->Ascend(), EEngineError);
    // The refused Ascend leaves the store at its starting level, so a second call throws again,
    // and its message is checked here.
    try {
        perm->Ascend();
    } catch (const EEngineError& e) {
        EXPECT_STREQ(e.what(), "Logic error in Ascend()");
    }
}

TEST_P(EveryStore, SampleFormatRoundTripAndPartialStores) {
    TSampleFormat saved{44100, 16, 2};
    EXPECT_TRUE(SaveSampleFormat(saved, *perm));
    TSampleFormat loaded;
    EXPECT_TRUE(LoadSampleFormat(loaded, *perm));
    EXPECT_EQ(loaded, saved);

    // NoBPS is a fresh sublevel, so the format saved above at the parent level is not seen here.
    perm->Descend("NoBPS");
    perm->WriteInteger("Rate", 8000);
    perm->WriteInteger("Channels", 1);
    TSampleFormat kept{22050, 16, 2};
    // A load needs every value: with BPS absent it fails and leaves kept untouched. Once BPS is
    // written it succeeds, and a Channels of 0 is taken as stored.
    EXPECT_FALSE(LoadSampleFormat(kept, *perm));
    EXPECT_EQ(kept, (TSampleFormat{22050, 16, 2}));
    perm->WriteInteger("BPS", 16);
    perm->WriteInteger("Channels", 0);
    EXPECT_TRUE(LoadSampleFormat(kept, *perm));
    EXPECT_EQ(kept, (TSampleFormat{8000, 16, 0}));
    perm->Ascend();
}

TEST_P(EveryStore, PositionsUseTheControlName) {
    TBounds bounds{10, 20, 300, 400};
    perm->WritePosition("MainFM", bounds, true);
    TBounds read{1, 2, 3, 4};
    // With false only Left and Top are read, so Width keeps read's old 3. With true the size is
    // read as well.
    perm->ReadPosition("MainFM", read, false);
    EXPECT_EQ(read.Left, 10);
    EXPECT_EQ(read.Top, 20);
    EXPECT_EQ(read.Width, 3);
    perm->ReadPosition("MainFM", read, true);
    EXPECT_EQ(read.Height, 400);
    // WritePosition stores the bounds under a sublevel named after the control, where Width is an
    // ordinary integer.
    perm->Descend("MainFM");
    EXPECT_EQ(perm->ReadInteger("Width", 0), 300);
    perm->Ascend();
}

TEST_P(EveryStore, ValuesSurviveClosingAndReopening) {
    if (GetParam().name == "Memory")
        GTEST_SKIP() << "nothing to reopen";
    perm->Descend("Encoder Settings");
    perm->WriteString("Active", "OGG");
    perm->Ascend();
    // Close runs before the store is dropped so the written values reach the file. The new hive
    // then reads registry.reg afresh, so the value cannot come from anything the old objects held.
    perm->Close();
    perm.reset();
    hive = std::make_unique<RegistryHive>(dir.File("registry.reg"));
    perm = GetParam().open(dir, *hive);
    perm->Descend("Encoder Settings");
    EXPECT_EQ(perm->ReadString("Active", ""), "OGG");
    perm->Ascend();
}

INSTANTIATE_TEST_SUITE_P(
    Stores, EveryStore,
    ::testing::Values(Backend{"Registry",
                              [](const TempDir&, RegistryHive& hive) -> std::unique_ptr<TPerm> {
                                  return std::make_unique<TRegistryPerm>(hive,
                                                                         "\\SOFTWARE\\Brassmoor\\Quillwave");
                              }},
                      Backend{"IniFile",
                              [](const TempDir& dir, RegistryHive&) -> std::unique_ptr<TPerm> {
                                  // Each test gets its own folder, so settings.qwp is absent when
                                  // the store opens.
                                  return std::make_unique<TIniFilePerm>(dir.File("settings.qwp"), "");
                              }},
                      Backend{"Memory",
                              [](const TempDir&, RegistryHive&) -> std::unique_ptr<TPerm> {
                                  return std::make_unique<TMemoryPerm>();
                              }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
