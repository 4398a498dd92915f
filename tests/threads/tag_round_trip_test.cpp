// Every format's files carry the tags, read back by independent tools: ffprobe for all, metaflac
// for FLAC. A cut's second file has its own, later start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "encoders/tag_set.h"
#include "test_support.h"

namespace {

// Records a tone through the console program into two files, switching the output file part way,
// and reads each file's tags back with ffprobe, and for FLAC and MP3 with metaflac and the raw
// header. The tag texts hold %-patterns, so the checks expect them expanded: the year in the album
// and two hour digits in the comment. kTitle's non-ASCII letters and dash check that UTF-8
// survives each tag format.
const char kTitle[] = "Café – Ünïcode";

// "key=value" lines of ffprobe's format and stream tags, keys in lower case.
std::map<std::string, std::string> ProbeTags(const std::string& path) {
    int code = -1;
    const std::string text = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                         "format_tags:stream_tags", "-of", "default=nw=1", path},
                                        code);
    EXPECT_EQ(code, 0) << path;
    std::map<std::string, std::string> tags;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (line.rfind("TAG:", 0) != 0 || eq == std::string::npos)
            continue;
        std::string key = line.substr(4, eq - 4);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        tags[key] = line.substr(eq + 1);
    }
    return tags;
}

// Reads exactly the form YYYY-MM-DDTHH:MM:SS±HH:MM: timegm takes the fields as UTC and the offset
// is then subtracted, so 11:40:05+05:30 gives an offset of 19800 s and 06:10:05. strftime returns
// the 19 characters written, which the string takes.
std::string UtcStamp(const std::string& isoLocal) {
    // 2026-12-14T11:40:05+01:00 -> 2026-12-14T10:40:05
    std::tm local{};
    local.tm_year = std::stoi(isoLocal.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(isoLocal.substr(5, 2)) - 1;
    local.tm_mday = std::stoi(isoLocal.substr(8, 2));
    local.tm_hour = std::stoi(isoLocal.substr(11, 2));
    local.tm_min = std::stoi(isoLocal.substr(14, 2));
    local.tm_sec = std::stoi(isoLocal.substr(17, 2));
    const int sign = isoLocal[19] == '-' ? -1 : 1;
    const int offset =
        sign * (std::stoi(isoLocal.substr(20, 2)) * 3600 + std::stoi(isoLocal.substr(23, 2)) * 60);
    const std::time_t t = timegm(&local) - offset;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[24];
    return std::string(text, std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc));
}

// Per format: id selects the encoder in the console, extension names the files, and the two date
// fields say under which key and in which form the start appears.
struct FormatCase {
    const char* id;
    const char* extension;
    const char* dateKey;  // how ffprobe names the start
    bool utcDate;         // ID3v2.4 keeps time in UTC, without an offset
};

class TagRoundTrip : public ::testing::TestWithParam<FormatCase> {
  protected:
    TempDir dir;
};

// The console sets four tags, records 1.2 s into a, switches the output to b for 0.6 s more and
// stops, with its configuration home in the temporary directory.
TEST_P(TagRoundTrip, BothFilesOfACutCarryTheTagsWithTheirOwnStart) {
    const FormatCase& f = GetParam();
    const std::string a = dir.File(std::string("a.") + f.extension);
    const std::string b = dir.File(std::string("b.") + f.extension);
    int code = -1;
    const std::string answers = RunProgram(
        {QUILLWAVE_CLI_PATH, "--input", "tone:440:-6", std::string("tags set title \"") + kTitle + "\"",
         "tags set artist \"Ann Artist\"", "tags set album \"Album %Y\"", "tags set comment \"Take %H%%\"",
         std::string("encoder activate ") + f.id, "output file \"" + a + "\"", "record", "sleep 1200",
         "output file \"" + b + "\"", "sleep 600", "stop"},
        code, {"XDG_CONFIG_HOME=" + dir.Path()});
    ASSERT_EQ(code, 0) << answers;
    std::string starts[2];
    int i = 0;
    for (const std::string& path : {a, b}) {
        SCOPED_TRACE(path);
        auto tags = ProbeTags(path);
        // A missing key reads as an empty string, which the length check below reports along with
        // the value.
        std::string date = tags[f.dateKey];
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        EXPECT_EQ(tags["title"], kTitle);
        EXPECT_EQ(tags["artist"], "Ann Artist");
        EXPECT_EQ(tags["album"], "Album " + std::to_string(local.tm_year + 1900));
        // Take %H%% expands to Take, the two hour digits and one %, eight characters as in Take
        // 12%; the hour itself is not compared.
        ASSERT_EQ(tags["comment"].size(), std::string("Take 12%").size()) << tags["comment"];
        EXPECT_EQ(tags["comment"].substr(0, 5), "Take ");
        EXPECT_EQ(tags["comment"].back(), '%');
        EXPECT_EQ(tags["encoder"], EncoderTagText());
        // 19 characters is a UTC stamp without offset, 25 one with ±HH:MM.
        ASSERT_EQ(date.size(), f.utcDate ? 19u : 25u) << date;
        // Both starts become UTC stamps of one form, so string order is time order; b starts over
        // a second after a, so their whole-second stamps differ.
        starts[i++] = f.utcDate ? date : UtcStamp(date);
    }
    // Seconds apart, so the second file's start is later.
    EXPECT_LT(starts[0], starts[1]);
}

// Test names use the extension; every format names its start date except APE, where ffprobe
// reports year, and only MP3 stores it in UTC.
INSTANTIATE_TEST_SUITE_P(
    Formats, TagRoundTrip,
    ::testing::Values(FormatCase{"OGG", "ogg", "date", false}, FormatCase{"FLAC", "flac", "date", false},
                      FormatCase{"LMP3", "mp3", "date", true}, FormatCase{"MONK", "ape", "year", false},
                      FormatCase{"WACM", "wav", "date", false}, FormatCase{"OPUS", "opus", "date", false}),
    [](const auto& info) { return std::string(info.param.extension); });

// The format's own tools read the same.
TEST(TagRoundTrip, MetaflacReadsTheTagsAndMp3BeginsWithAnId3v24Tag) {
    // Records FLAC then MP3 in one console session, 200 ms each, with only title and comment set.
    TempDir dir;
    const std::string flac = dir.File("t.flac");
    const std::string mp3 = dir.File("t.mp3");
    int code = -1;
    const std::string answers =
        RunProgram({QUILLWAVE_CLI_PATH, "--input", "tone:440:-6", "--fast",
                    std::string("tags set title \"") + kTitle + "\"", "tags set comment \"c\"",
                    "encoder activate FLAC", "output file \"" + flac + "\"", "record", "sleep 200", "stop",
                    "encoder activate LMP3", "output file \"" + mp3 + "\"", "record", "sleep 200", "stop"},
                   code, {"XDG_CONFIG_HOME=" + dir.Path()});
    ASSERT_EQ(code, 0) << answers;
    // metaflac prints the Vorbis comments as NAME=value lines on standard output.
    const std::string comments = RunProgram({"/usr/bin/metaflac", "--export-tags-to=-", flac}, code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(comments.find(std::string("TITLE=") + kTitle + "\n"), std::string::npos) << comments;
    EXPECT_NE(comments.find("COMMENT=c\n"), std::string::npos) << comments;
    EXPECT_NE(comments.find("DATE="), std::string::npos) << comments;
    EXPECT_NE(comments.find("ENCODER=" + EncoderTagText() + "\n"), std::string::npos) << comments;
    EXPECT_EQ(comments.find("ARTIST="), std::string::npos) << "an empty field is left out";
    // id3lib's tools read only ID3v2.3; ffprobe above read this tag, whose header says 2.4.
    const std::string head = ReadText(mp3).substr(0, 5);
    // An ID3v2 header starts with ID3, then the major version 4 and revision 0.
    EXPECT_EQ(head, std::string("ID3\x04\x00", 5));
}

}  // namespace
