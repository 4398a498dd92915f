/*
 * Builds an APEv2 tag in memory and adds it to a finished file. ApeTag lays out a 32-byte header,
 * the non-empty items and a 32-byte footer. AppendTag writes those bytes after the file's current
 * end and takes them back out when the write fails.
 */
#include "encoders/apev2_tag.h"

#include <cerrno>
#include <cstdint>

#include "os/file_calls.h"

namespace {

constexpr uint32_t kVersion = 2000;
constexpr uint32_t kHasHeader = 1u << 31;
constexpr uint32_t kIsHeader = 1u << 29;

// Four bytes, lowest first: 0x01020304 becomes 04 03 02 01.
void PutLe32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// "APETAGEX", version, size of items and footer, item count, flags, 8 reserved bytes.
std::string Frame(uint32_t size, uint32_t items, uint32_t flags) {
    std::string frame = "APETAGEX";
    PutLe32(frame, kVersion);
    PutLe32(frame, size);
    PutLe32(frame, items);
    PutLe32(frame, flags);
    frame.append(8, '\0');
    return frame;
}

}  // namespace

std::string ApeTag(const TFileTags& tags) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"Title", &tags.Title},     {"Artist", &tags.Artist}, {"Album", &tags.Album},
        {"Comment", &tags.Comment}, {"Year", &tags.Date},     {"Encoder", &tags.Encoder}};
    std::string items;
    uint32_t count = 0;
    for (const auto& [key, value] : fields) {
        if (value->empty())
            continue;
        PutLe32(items, static_cast<uint32_t>(value->size()));
        PutLe32(items, 0);  // UTF-8 text, read and write
        items += key;
        items += '\0';
        items += *value;
        ++count;
    }
    // The 32 is the footer; the header is not counted. One Title item "Song" takes 4 + 4 + 5 + 1 +
    // 4 = 18 bytes, so the size field holds 50.
    const auto size = static_cast<uint32_t>(items.size() + 32);
    // Both frames carry kHasHeader; only the leading one also carries kIsHeader.
    return Frame(size, count, kHasHeader | kIsHeader) + items + Frame(size, count, kHasHeader);
}

int AppendTag(const std::string& path, const std::string& tag) {
    const int fd = OpenForWriting(path);
    if (fd < 0)
        return errno;
    const int64_t end = DescriptorSize(fd);
    int err = end < 0 ? errno : WriteAllAt(fd, tag.data(), tag.size(), static_cast<uint64_t>(end));
    // Half a tag would be read as none, but the file is left as it was.
    if (err != 0 && end >= 0)
        TruncateDescriptor(fd, static_cast<uint64_t>(end));
    // A close failure is reported only when nothing failed earlier, so the first error is the one
    // returned.
    if (CloseDescriptor(fd) != 0 && err == 0)
        err = errno;
    return err;
}
