/*
 * Builds an ID3v2.4 tag in memory. Each non-empty field becomes a frame with a synchsafe size and
 * a UTF-8 encoding byte, and the header's size counts only the frames.
 */
#include "encoders/id3v2_tag.h"

#include <cstdint>

#include "os/local_time.h"

namespace {

constexpr char kUtf8 = 3;

// Writes 28 bits as four bytes of 7 bits each, highest first; for example, 200 gives 00 00 01 48.
void PutSynchsafe(std::string& out, uint32_t value) {
    for (int shift = 21; shift >= 0; shift -= 7)
        out += static_cast<char>((value >> shift) & 0x7f);
}

void PutFrame(std::string& out, const char id[4], const std::string& body) {
    out.append(id, 4);
    PutSynchsafe(out, static_cast<uint32_t>(body.size()));
    out.append(2, '\0');
    out += body;
}

void PutText(std::string& out, const char id[4], const std::string& value) {
    if (!value.empty())
        PutFrame(out, id, kUtf8 + value);
}

std::string UtcStamp(std::time_t t) {
    std::tm utc{};
    char text[24];
    if (!UtcTime(t, utc))
        return "";
    // The length strftime returns sizes the string; a failure gives 0 and so an empty value, which
    // PutText skips.
    return std::string(text, std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc));
}

}  // namespace

std::string Id3v2Tag(const TFileTags& tags) {
    std::string frames;
    PutText(frames, "TIT2", tags.Title);
    PutText(frames, "TPE1", tags.Artist);
    PutText(frames, "TALB", tags.Album);
    // Language unknown, empty description, then the text.
    if (!tags.Comment.empty())
        PutFrame(frames, "COMM", std::string(1, kUtf8) + "und" + '\0' + tags.Comment);
    PutText(frames, "TDRC", UtcStamp(tags.Start));
    PutText(frames, "TSSE", tags.Encoder);
    std::string tag = "ID3";
    // Version 4, revision 0, and no flags.
    tag += '\x04';
    tag += '\0';
    tag += '\0';
    PutSynchsafe(tag, static_cast<uint32_t>(frames.size()));
    return tag + frames;
}
