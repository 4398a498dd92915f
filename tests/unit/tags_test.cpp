/*
 * Checks the tag commands of TRecordServer, the round trip of a TTagSet through the registry
 * store, and the tags stamped on a file at the start of recording. Each table case first sends
 * setup commands that must each answer 0. It then sends one command whose status and result text
 * are compared. The result is set to "stale" beforehand, so a command that leaves it untouched is
 * caught.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "encoders/tag_set.h"
#include "engine/record_server.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"
#include "test_support.h"

namespace {

// Registry key below which the round-trip test keeps its Tags level.
const char kKey[] = "\\SOFTWARE\\Brassmoor\\Quillwave";

struct TagCommandCase {
    std::vector<std::string> before;  // sent first, each answered 0
    std::string command;
    // 0 when the command is accepted, 1 when it is refused.
    int status;
    std::string result;
};

class TagCommands : public ::testing::TestWithParam<TagCommandCase> {};

TEST_P(TagCommands, Answer) {
    TRecordServer server;
    std::string result;
    for (const std::string& line : GetParam().before)
        ASSERT_EQ(server.Command(line, result), 0) << line;
    result = "stale";
    EXPECT_EQ(server.Command(GetParam().command, result), GetParam().status) << GetParam().command;
    EXPECT_EQ(result, GetParam().result) << GetParam().command;
}

// Command words ignore case. Quoted values keep their spaces, and unquoted trailing words are
// joined, so "Two Words" comes back whole. Setting "" clears a field. A percent pattern that
// expands cleanly is kept as written, while a lone % or an unknown %q is refused. An unknown field
// such as genre, a missing value and text after a closing quote are also refused with status 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagCommands,
    ::testing::Values(
        TagCommandCase{{}, "tags get title", 0, ""},
        TagCommandCase{{"tags set title \"Café – Ünïcode\""}, "tags get title", 0, "Café – Ünïcode"},
        TagCommandCase{{"TAGS SET ARTIST \"A B\""}, "Tags Get Artist", 0, "A B"},
        TagCommandCase{{"tags set album Two Words"}, "tags get album", 0, "Two Words"},
        TagCommandCase{{"tags set comment \"%Y-%m-%d %%\""}, "tags get comment", 0, "%Y-%m-%d %%"},
        TagCommandCase{{"tags set title x", "tags set title \"\""}, "tags get title", 0, ""},
        TagCommandCase{{"tags set title x"}, "tags get artist", 0, ""},
        TagCommandCase{{}, "tags set genre Jazz", 1, ""}, TagCommandCase{{}, "tags get genre", 1, ""},
        TagCommandCase{{}, "tags get", 1, ""}, TagCommandCase{{}, "tags set", 1, ""},
        TagCommandCase{{}, "tags set title", 1, ""}, TagCommandCase{{}, "tags", 1, ""},
        TagCommandCase{{}, "tags clear title", 1, ""}, TagCommandCase{{}, "tags set title \"a\" b", 1, ""},
        TagCommandCase{{}, "tags set title \"100%\"", 1, ""},
        TagCommandCase{{}, "tags set title \"%q\"", 1, ""},
        TagCommandCase{{}, "tags set title \"\x01\xff\xfe\"", 0, ""}));

TEST(TagCommands, ARefusedValueKeepsTheOldOne) {
    TRecordServer server;
    std::string result;
    ASSERT_EQ(server.Command("tags set title kept", result), 0);
    // The lone percent sign makes this set fail, and the next get shows the earlier value
    // survived.
    EXPECT_EQ(server.Command("tags set title \"50% off\"", result), 1);
    EXPECT_EQ(server.Command("tags get title", result), 0);
    EXPECT_EQ(result, "kept");
}

// The first registry store is closed before a second hive on the same file reads it back. Loading
// replaces loaded's "kept when missing" with the stored empty fourth field, so an empty value
// counts as present. A level holding nothing leaves every field as it was.
TEST(TagSet, RoundTripsThroughTheSettingsHive) {
    TempDir dir;
    RegistryHive hive(dir.File("registry.reg"));
    const TTagSet stored{"Café – Ünïcode", "An \"Artist\"", "Album %Y", ""};
    {
        TRegistryPerm perm(hive, kKey);
        perm.Descend("Tags");
        stored.Save(perm);
        perm.Ascend();
        perm.Close();
    }
    RegistryHive again(dir.File("registry.reg"));
    TRegistryPerm perm(again, kKey);
    TTagSet loaded{"x", "y", "z", "kept when missing"};
    perm.Descend("Tags");
    loaded.Load(perm);
    perm.Ascend();
    EXPECT_EQ(loaded, stored);
    TTagSet untouched{"a", "b", "c", "d"};
    perm.Descend("Nothing here");
    untouched.Load(perm);
    EXPECT_EQ(untouched, (TTagSet{"a", "b", "c", "d"}));
}

TEST(FileTags, ExpandDateFieldsAndAlwaysNameTheStartAndTheProgram) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 14;
    when.tm_hour = 11;
    when.tm_min = 40;
    when.tm_sec = 5;
    // tm_isdst -1 lets mktime choose daylight saving itself, so the fields expand against local
    // time.
    when.tm_isdst = -1;
    const std::time_t start = std::mktime(&when);
    // The inputs are the title, artist, album and comment patterns in that order. Because the
    // artist is empty, Comments() has no ARTIST entry.
    const TFileTags tags = FileTagsAt({"News %Y-%m-%d", "", "%H:%M:%S", "100%% %q"}, start);
    EXPECT_EQ(tags.Title, "News 2026-12-14");
    EXPECT_EQ(tags.Album, "11:40:05");
    // Text that is no pattern (stored by hand) stays as written.
    EXPECT_EQ(tags.Comment, "100%% %q");
    // The date is local time with a signed hh:mm offset: 19 characters of date and time, a sign at
    // index 19, a colon at index 22, and 25 characters in all.
    EXPECT_EQ(tags.Date.substr(0, 19), "2026-12-14T11:40:05");
    ASSERT_EQ(tags.Date.size(), 25u) << tags.Date;
    EXPECT_TRUE(tags.Date[19] == '+' || tags.Date[19] == '-') << tags.Date;
    EXPECT_EQ(tags.Date[22], ':') << tags.Date;
    // The encoder text starts with the program name followed by a space.
    EXPECT_EQ(tags.Encoder.rfind("Quillwave ", 0), 0u);
    EXPECT_EQ(tags.Encoder, EncoderTagText());
    const std::vector<std::pair<std::string, std::string>> expected = {{"TITLE", "News 2026-12-14"},
                                                                       {"ALBUM", "11:40:05"},
                                                                       {"COMMENT", "100%% %q"},
                                                                       {"DATE", tags.Date},
                                                                       {"ENCODER", tags.Encoder}};
    // Comments() lists the non-empty fields under upper-case names in a fixed order, with DATE and
    // ENCODER last.
    EXPECT_EQ(tags.Comments(), expected);
}

}  // namespace
