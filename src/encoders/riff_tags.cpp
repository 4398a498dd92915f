/*
 * Writes a file's tags as a RIFF LIST chunk of type INFO, with one subchunk for each tag value
 * that is not empty.
 */
#include "encoders/riff_tags.h"

#include "io/riff_writer.h"

void WriteInfoList(TRiffWriter& file, const TFileTags& tags) {
    const std::pair<const char*, const std::string*> items[] = {
        {"INAM", &tags.Title},   {"IART", &tags.Artist}, {"IPRD", &tags.Album},
        {"ICMT", &tags.Comment}, {"ICRD", &tags.Date},   {"ISFT", &tags.Encoder}};
    file.CreateChunk("LIST");
    file.Write("INFO", 4);
    for (const auto& [id, value] : items) {
        if (value->empty())
            continue;
        file.CreateChunk(id);
        // The size includes the terminating zero, so "abc" becomes a 4-byte chunk.
        file.Write(value->c_str(), value->size() + 1);
        file.Ascend();
    }
    file.Ascend();
}
