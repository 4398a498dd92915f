/*
 * Turns the user's tag set into one file's final tags. The date and time fields in each of the
 * four user values are expanded against the file's local start time, and DATE and ENCODER are
 * added. The file also reads and writes the four user values through the settings store. It lists
 * the final tags as name and value pairs.
 */
#include "encoders/tag_set.h"

#include <cstdio>
#include <cstdlib>

#include "core/date_fields.h"
#include "os/local_time.h"
#include "settings/perm.h"

#ifndef QUILLWAVE_VERSION_TEXT
#error "the build gives the program's version"
#endif

namespace {

// Falls back to the value as written whenever ExpandDateFields reports anything but kOk; the field
// it reports is not used here.
std::string Expanded(const std::string& value, const std::tm& when) {
    std::string out;
    char field = 0;
    return ExpandDateFields(value, when, out, field) == TDateFieldResult::kOk ? out : value;
}

std::string IsoLocalTime(std::time_t t, const std::tm& local) {
    char text[40];
    const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = UtcOffsetSeconds(t);
    // Zones lie within a day of UTC.
    const int minutes = static_cast<int>(std::labs(offset) / 60 % (24 * 60));
    char zone[8];
    std::snprintf(zone, sizeof(zone), "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text, n) + zone;
}

}  // namespace

// The match is exact and case-sensitive, so "Title" gives nullptr.
std::string* TTagSet::Field(const std::string& name) {
    if (name == "title")
        return &Title;
    if (name == "artist")
        return &Artist;
    if (name == "album")
        return &Album;
    if (name == "comment")
        return &Comment;
    return nullptr;
}

void TTagSet::Load(TPerm& perm) {
    Title = perm.ReadString("Title", Title);
    Artist = perm.ReadString("Artist", Artist);
    Album = perm.ReadString("Album", Album);
    Comment = perm.ReadString("Comment", Comment);
}

void TTagSet::Save(TPerm& perm) const {
    perm.WriteString("Title", Title);
    perm.WriteString("Artist", Artist);
    perm.WriteString("Album", Album);
    perm.WriteString("Comment", Comment);
}

std::vector<std::pair<std::string, std::string>> TFileTags::Comments() const {
    std::vector<std::pair<std::string, std::string>> list;
    const std::pair<const char*, const std::string*> fields[] = {{"TITLE", &Title}, {"ARTIST", &Artist},
                                                                 {"ALBUM", &Album}, {"COMMENT", &Comment},
                                                                 {"DATE", &Date},   {"ENCODER", &Encoder}};
    for (const auto& [name, value] : fields) {
        if (!value->empty())
            list.emplace_back(name, *value);
    }
    return list;
}

// Only checks whether the value expands: it expands against an all-zero time and throws the text
// away.
bool TagValueExpands(const std::string& value) {
    std::string out;
    char field = 0;
    return ExpandDateFields(value, std::tm{}, out, field) == TDateFieldResult::kOk;
}

// The start time is converted once, so all four fields and DATE use the same local time.
TFileTags FileTagsAt(const TTagSet& tags, std::time_t start) {
    std::tm local{};
    LocalTime(start, local);
    TFileTags file;
    file.Title = Expanded(tags.Title, local);
    file.Artist = Expanded(tags.Artist, local);
    file.Album = Expanded(tags.Album, local);
    file.Comment = Expanded(tags.Comment, local);
    file.Date = IsoLocalTime(start, local);
    file.Start = start;
    file.Encoder = EncoderTagText();
    return file;
}

std::string EncoderTagText() {
    return "Quillwave " QUILLWAVE_VERSION_TEXT;
}
