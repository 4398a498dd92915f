/*
 * Covers the INI settings store: the text form of binary values, where writes land in an existing
 * file, how values are parsed back, and the errors for a missing file, an unwritable target and
 * values that would break the layout. TIniFilePerm works as a cursor, Descend and Ascend moving
 * between sections, and its writes reach disk only at Close, as the replace-mode and
 * unwritable-target tests show. IniFile is the lower layer, addressed by section and key and
 * written out by Save.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/binary_text.h"
#include "settings/ini_file.h"
#include "settings/ini_file_perm.h"
#include "test_support.h"

namespace {

TEST(IniBinaryText, EncodesWithLengthGroupAndLowBitsFirst) {
    const uint8_t three[3] = {1, 2, 3};
    const uint8_t two[2] = {0x34, 0x12};
    // Three bytes encode to 8 characters: a 4-character length group and one data group.
    EXPECT_EQ(EncodeBinaryText(three, 3), "DAAABIwA");
    EXPECT_EQ(EncodeBinaryText(two, 2), "CAAA0IBA");
    EXPECT_EQ(EncodeBinaryText(nullptr, 0), "AAAA");
    uint8_t four[4] = {0xff, 0, 0x80, 7};
    // Four bytes take the length group and two data groups, 12 characters.
    EXPECT_EQ(EncodeBinaryText(four, 4).size(), 4u + 4u * 2u);
}

TEST(IniBinaryText, DecodesAndRefusesDamage) {
    uint8_t buffer[3] = {};
    EXPECT_TRUE(DecodeBinaryText("DAAABIwA", buffer, 3));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_TRUE(DecodeBinaryText("DAAABIwAtrailing", buffer, 3));  // text after the last group is ignored
    EXPECT_FALSE(DecodeBinaryText("DAAABIwA", buffer, 2));         // length differs
    EXPECT_FALSE(DecodeBinaryText("DAAABIw", buffer, 3));          // cut short
    EXPECT_FALSE(DecodeBinaryText("DAAA!IwA", buffer, 3));         // outside the alphabet
    EXPECT_FALSE(DecodeBinaryText("DA", buffer, 3));
    // Empty text fails even for a zero length, since the length group is required.
    EXPECT_FALSE(DecodeBinaryText("", buffer, 0));
    EXPECT_TRUE(DecodeBinaryText("AAAA", buffer, 0));
}

TEST(IniStore, FileLayoutFollowsTheProfileRules) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    WriteText(path, "; kept comment\n[First]\nKeep=me\nOther = x \n\n[Second]\nA=1\n");
    {
        TIniFilePerm perm(path, "");
        // Section names match regardless of case; the file keeps its own spelling First.
        perm.Descend("first");
        // The write's key spelling replaces the file's, and the spaces around the old value go.
        perm.WriteString("other", "changed");  // in place
        perm.WriteInteger("New", 5);           // at the end of its section
        perm.Ascend();
        perm.Descend("Third");
        // Floats are written with six decimals.
        perm.WriteFloat("F", 1.0);  // a new section at the end
        perm.Ascend();
        perm.WriteBool("Root", true);  // the empty section is "Default"
        perm.Close();
    }
    // A blank line goes before each new section; the leading comment and the existing blank line
    // survive.
    EXPECT_EQ(
        ReadText(path),
        "; kept comment\n[First]\nKeep=me\nother=changed\nNew=5\n\n[Second]\nA=1\n\n[Third]\nF=1.000000\n\n"
        "[Default]\nRoot=1\n");
}

TEST(IniStore, ReadsTextRules) {
    TempDir dir;
    const std::string path = dir.File("b.ini");
    // CRLF line ends are read like plain ones.
    WriteText(path, "[S]\r\nF1=2.5dB\r\nF2=2.5\r\nQ=\"quoted\"\r\nI=$10\r\nBad=12x\r\nB=abc\r\n");
    TIniFilePerm perm(path, "S");
    // A number followed by other text is rejected whole, so the default 9.0 comes back.
    EXPECT_EQ(perm.ReadFloat("F1", 9.0), 9.0);
    EXPECT_EQ(perm.ReadFloat("F2", 9.0), 2.5);
    // Surrounding double quotes are stripped.
    EXPECT_EQ(perm.ReadString("Q", ""), "quoted");
    // A leading $ reads hexadecimal, so $10 is 16.
    EXPECT_EQ(perm.ReadInteger("I", 0), 16);
    EXPECT_EQ(perm.ReadInteger("Bad", 3), 3);
    // A value that is no boolean keeps the default true.
    EXPECT_TRUE(perm.ReadBool("B", true));
}

TEST(IniStore, LongValuesAreCutAt2047Characters) {
    TempDir dir;
    const std::string path = dir.File("c.ini");
    TIniFilePerm perm(path, "");
    perm.WriteString("Long", std::string(5000, 'x'));
    // The value reads back cut to 2047 characters.
    EXPECT_EQ(perm.ReadString("Long", "").size(), 2047u);
}

TEST(IniStore, WithoutAFileEveryOperationRaisesNotOpen) {
    // An empty path opens no file, so every call, Close included, throws EPermNotOpenError.
    TIniFilePerm perm("", "");
    EXPECT_THROW(perm.ReadInteger("x", 0), EPermNotOpenError);
    EXPECT_THROW(perm.WriteInteger("x", 0), EPermNotOpenError);
    EXPECT_THROW(perm.Descend("x"), EPermNotOpenError);
    EXPECT_THROW(perm.Ascend(), EPermNotOpenError);
    EXPECT_THROW(perm.Close(), EPermNotOpenError);
}

TEST(IniStore, UnreadableFileRaisesIOErrorAndUnwritableTargetReportsIt) {
    TempDir dir;
    EXPECT_THROW(TIniFilePerm(dir.Path(), ""), EPermIOError);  // a folder cannot be read as a file
    TIniFilePerm perm(dir.File("missing-folder/x.ini"), "");
    // A target in a missing folder is accepted until Close tries to write it.
    perm.WriteInteger("A", 1);
    try {
        perm.Close();
        FAIL() << "the write should fail";
    } catch (const EIniFileError& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to write to "), std::string::npos);
    }
}

TEST(IniStore, ValuesThatWouldBreakTheFileAreRefused) {
    TempDir dir;
    TIniFilePerm perm(dir.File("d.ini"), "");
    // A line break would start a new line and = in a key would split it wrongly, so both throw.
    EXPECT_THROW(perm.WriteString("A", "two\nlines"), EIniFileError);
    EXPECT_THROW(perm.WriteString("A=B", "x"), EIniFileError);
    // Descend accepts the name; the ] is refused only at the write that would put the header into
    // the file.
    perm.Descend("Sec]tion");
    EXPECT_THROW(perm.WriteString("A", "x"), EIniFileError);
}

TEST(IniStore, ReplaceModeDropsEveryOldKey) {
    TempDir dir;
    const std::string path = dir.File("e.ini");
    WriteText(path, "[Old]\nKey=1\n");
    TIniFilePerm perm(path, "", TIniFilePerm::Mode::kReplace);
    // Replace mode starts empty: old keys read as missing and are gone from the saved file.
    EXPECT_EQ(perm.ReadInteger("Key", 0), 0);
    perm.WriteInteger("New", 2);
    EXPECT_EQ(ReadText(path), "[Old]\nKey=1\n");  // nothing changes until the store is closed
    perm.Close();
    EXPECT_EQ(ReadText(path), "[Default]\nNew=2\n");
}

TEST(IniStore, AnyBytesAreReadWithoutCrashing) {
    TempDir dir;
    const std::string path = dir.File("f.ini");
    std::string junk;
    // 7919 is odd, so the 4096 bytes run through every byte value 16 times; then come an empty
    // header, a lone ], an empty key and an unclosed [S.
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char>((i * 7919) & 0xff);
    junk += "\n[\n]\n=\n[S\nk=v\n";
    WriteText(path, junk);
    TIniFilePerm perm(path, "S");
    // The unclosed [S still opens section S, so k=v is found after the junk.
    EXPECT_EQ(perm.ReadString("k", ""), "v");
    EXPECT_EQ(perm.ReadInteger("nothing", 4), 4);
}

struct IniWriteCase {
    const char* before;
    std::vector<std::array<const char*, 3>> writes;  // section, key, value
    const char* after;
};

// Where a write lands: the first section and first key of a name, behind the section's last
// non-blank line, a new section behind a blank line; lines before any section hold no keys.
TEST(IniFile, WritesLandWhereTheProfileRulesPutThem) {
    // In order: the first section matching without case takes the write; the first matching key is
    // replaced with the new spelling; a new key follows a comment line but precedes trailing blank
    // lines; a key rewritten in other case keeps its place; keys before any section are outside S;
    // a new section follows a blank line; a file without a final newline gets one; spaces around a
    // key are trimmed.
    const IniWriteCase cases[] = {
        {"[A]\nk=1\n[a]\nk=2\nj=3\n", {{"a", "j", "4"}}, "[A]\nk=1\nj=4\n[a]\nk=2\nj=3\n"},
        {"[A]\nK=1\nk=2\n", {{"A", "k", "3"}}, "[A]\nk=3\nk=2\n"},
        {"[A]\nk=1\n; note\n\n\n[B]\n", {{"A", "n", "2"}}, "[A]\nk=1\n; note\nn=2\n\n\n[B]\n"},
        {"[A]\n\n[B]\n", {{"A", "x", "1"}, {"A", "y", "2"}, {"A", "X", "3"}}, "[A]\nX=3\ny=2\n\n[B]\n"},
        {"k=1\n", {{"S", "k", "v"}}, "k=1\n\n[S]\nk=v\n"},
        {"[A]\nk=1\n\n", {{"B", "k", "1"}}, "[A]\nk=1\n\n[B]\nk=1\n"},
        {"[A]", {{"B", "x", "1"}, {"b", "y", "2"}}, "[A]\n\n[B]\nx=1\ny=2\n"},
        {"", {{"S", " k ", "v"}, {"S", "K", "w"}}, "[S]\nK=w\n"},
    };
    for (const IniWriteCase& c : cases) {
        TempDir dir;
        const std::string path = dir.File("w.ini");
        WriteText(path, c.before);
        IniFile ini(path);
        for (const auto& [section, key, value] : c.writes)
            ini.WriteString(section, key, value);
        ini.Save();
        EXPECT_EQ(ReadText(path), c.after) << c.before;
        const auto& [section, key, value] = c.writes.back();
        // A fresh IniFile must find the last write, so reads follow the same first-match rule as
        // writes.
        EXPECT_EQ(IniFile(path).ReadString(section, key, "-"), value) << c.before;
    }
}

}  // namespace
