// The tags each recorded file carries: the user's four fields, whose date and time fields are
// expanded at the start of each file, and always the file's start (DATE) and the program (ENCODER).
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

class TPerm;

struct TTagSet {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Comment;

    // The field of that lower-case name ("title", "artist", "album", "comment"), or nullptr.
    std::string* Field(const std::string& name);
    // Reads and writes "Title", "Artist", "Album" and "Comment" at the store's current path.
    void Load(TPerm& perm);
    void Save(TPerm& perm) const;
    bool operator==(const TTagSet&) const = default;
};

// What one file carries, each value final.
struct TFileTags {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Comment;
    std::string Date;     // ISO 8601 local time with its offset: 2026-12-14T11:40:05+01:00
    std::string Encoder;  // "Quillwave 1.0.0"
    std::time_t Start = 0;

    // Vorbis comment names (TITLE, ARTIST, ALBUM, COMMENT, DATE, ENCODER) with their values,
    // empty values left out.
    std::vector<std::pair<std::string, std::string>> Comments() const;
};

// A user's value may hold date and time fields; one that does not expand stays as it was written.
bool TagValueExpands(const std::string& value);
// The tags of a file whose recording starts at `start`.
TFileTags FileTagsAt(const TTagSet& tags, std::time_t start);
// "Quillwave" and the program's version.
std::string EncoderTagText();
