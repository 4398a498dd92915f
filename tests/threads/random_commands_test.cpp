// Random command texts, random settings files: nothing may crash, hang or throw out of the engine.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "capture/simulated_input.h"
#include "engine/record_server.h"
#include "settings/ini_file_perm.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"
#include "test_support.h"

namespace {

// Words the command parser knows, numbers at or past common limits or in other spellings, and
// pieces of quoting and a tab, drawn at random.
const std::vector<std::string> kWords = {
    "record",  "stop",     "pause",        "resume",  "output",     "file",        "get",       "recording",
    "paused",  "error",    "encoder",      "filter",  "statistics", "activate",    "configure", "command",
    "current", "OGG",      "NULL",         "count",   "exists",     "load",        "save",      "preset",
    "all",     "settings", "registry",     "add",     "remove",     "move",        "swap",      "classes",
    "norm",    "stats",    "pass",         "set",     "factor",     "mode",        "smart",     "static",
    "off",     "decrease", "deadinterval", "slope",   "bias",       "enabled",     "peak",      "stream",
    "time",    "size",     "buffer",       "percent", "level",      "overflows",   "0",         "1",
    "255",     "256",      "-1",           "$ff",     "0x10",       "99999999999", "1e308",     "-0.5",
    "nan",     "\"",       "\"\"",         "\"a b\"", "\t"};

// Builds 1 to 7 words. For each word, 1 draw in 10 gives raw bytes, 1 in 10 a quoted path, and the
// rest a dictionary word.
std::string RandomCommand(std::mt19937& rng, const std::string& folder) {
    std::string text;
    const int words = 1 + static_cast<int>(rng() % 7);
    for (int w = 0; w < words; ++w) {
        if (w > 0)
            text += ' ';
        switch (rng() % 10) {
            case 0: {  // raw bytes
                // 0 to 11 bytes of any value, NUL, quote and newline included.
                const int n = static_cast<int>(rng() % 12);
                for (int k = 0; k < n; ++k)
                    text += static_cast<char>(rng() % 256);
                break;
            }
            case 1:  // somewhere to write
                // Only four names, all in the test folder, so file commands write nowhere else and
                // hit the same files again.
                text += "\"" + folder + "/f" + std::to_string(rng() % 4) + ".x\"";
                break;
            default:
                text += kWords[rng() % kWords.size()];
        }
    }
    return text;
}

TEST(RandomInput, CommandTextsNeverBreakTheServer) {
    TempDir dir;
    // The process's settings go to a file in the test folder, so random save commands stay there.
    RegistryHive::UseFileForProcess(dir.File("registry.reg"));
    TSimulatedSource source;
    TSimulatedSource::Parse("tone", source);
    TRecordServer server(
        [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, true)); });
    // A fixed seed yields the same 3000 texts on every run, so a failing text printed here can be
    // reproduced.
    std::mt19937 rng(20261213);
    std::string result;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = RandomCommand(rng, dir.Path());
        int status = -1;
        EXPECT_NO_THROW(status = server.Command(text, result)) << text;
        EXPECT_GE(status, 0) << text;
        // Any status from 0 to 13 passes; a throw, crash or hang fails the test.
        EXPECT_LE(status, 13) << text;
    }
    // Ends any recording a random record command started.
    server.Command("stop", result);
}

TEST(RandomInput, SettingsFilesOfAnyBytesLoadOrFailCleanly) {
    TempDir dir;
    RegistryHive::UseFileForProcess(dir.File("registry.reg"));
    // The factory gives no device, so only the settings code is exercised here.
    TRecordServer server([] { return nullptr; });
    std::mt19937 rng(7);
    const std::string frames[] = {"[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n",
                                  "[Quillwave Settings]\nContent=Filter Preset All\nVersion=1\n"};
    const std::string lines[] = {"[Encoder Settings]",
                                 "Active=OGG",
                                 "[Encoder Settings OGG]",
                                 "Rate=",
                                 "Channels=",
                                 "BPS=",
                                 "Quality=",
                                 "[Filter Settings]",
                                 "Count=",
                                 "Slot 0=",
                                 "Class=NORM",
                                 "[Filter Settings Slot 0]",
                                 "[Filter Settings Slot 0 NORM]",
                                 "Factor=",
                                 "Slope="};
    std::string result;
    for (int i = 0; i < 400; ++i) {
        // Even rounds build encoder presets and odd rounds build filter presets, matching the
        // command chosen below.
        std::string text = frames[i % 2];
        const int n = static_cast<int>(rng() % 20);
        for (int k = 0; k < n; ++k) {
            text += lines[rng() % std::size(lines)];
            // A key line gets a random signed 32-bit value, which may be negative or very large.
            if (text.back() == '=')
                text += std::to_string(static_cast<int32_t>(rng()));
            // One line in eight gets a random byte, possibly NUL or a bracket.
            if (rng() % 8 == 0)
                text += static_cast<char>(rng() % 256);
            text += '\n';
        }
        WriteText(dir.File("p.x"), text);
        const std::string kind = i % 2 == 0 ? "encoder load preset file" : "filter load preset all file";
        const int status = server.Command(kind + " \"" + dir.File("p.x") + "\"", result);
        // 0 means loaded and 8 means refused; any other status fails.
        EXPECT_TRUE(status == 0 || status == 8) << text;
    }
    // Whatever was loaded, a recording to nowhere still starts and stops.
    server.Command("encoder activate NULL", result);
    server.Command("stop", result);
}

}  // namespace

namespace {

TEST(RandomInput, DamagedHiveFilesNeverBreakTheReader) {
    // Well-formed hive text with a dword, an escaped string, hex continued over two lines, a
    // hex(7) value, a default value and a second key.
    const std::string good =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n\"Rate\"=dword:0000ac44\n"
        "\"Name\"=\"va\\\\l\\\"ue\"\n\"Bin\"=hex:01,02,\\\n  03\n\"Other\"=hex(7):41,00,00\n@=\"x\"\n\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave\\Filter Settings]\n\"Count\"=dword:00000002\n";
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i) {
        std::string text = good;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // Each edit overwrites one byte, erases 1 to 8 characters, or inserts one character
            // from the hive syntax.
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = static_cast<char>(rng() % 256);
                    break;
                case 1:
                    text.erase(at, 1 + rng() % 8);
                    break;
                default:
                    text.insert(at, 1, "\"\\[]=:,\n"[rng() % 8]);
            }
            // Keeps the text non-empty, so rng() % text.size() never divides by zero.
            if (text.empty())
                text = "x";
        }
        // A fresh folder for each text, so no hive file is left from the last round.
        TempDir dir;
        WriteText(dir.File("r.reg"), text);
        RegistryHive hive(dir.File("r.reg"));
        TRegistryPerm perm(hive, "\\SOFTWARE\\Brassmoor\\Quillwave");
        // ReadBinary is asked for exactly the 3 bytes this buffer holds.
        uint8_t b[3];
        EXPECT_NO_THROW({
            perm.ReadInteger("Rate", -1);
            perm.ReadString("Name", "");
            perm.ReadBinary("Bin", b, 3);
        }) << text;
    }
}

}  // namespace
