/*
 * Splits a byte string into Ogg pages. Each 27-byte header gives the flags, granule position and
 * serial, its segment table gives the body length, and the next page starts right after the body.
 */
#include "ogg_pages.h"

bool ReadOggPages(const std::string& bytes, std::vector<OggPage>& pages) {
    pages.clear();
    size_t at = 0;
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    while (at < bytes.size()) {
        // A leftover shorter than a header, or one without the OggS pattern, makes the whole read
        // fail.
        if (at + 27 > bytes.size() || bytes.compare(at, 4, "OggS") != 0)
            return false;
        OggPage page;
        page.flags = u8(at + 5);
        for (int k = 7; k >= 0; --k)
            page.granule = (page.granule << 8) | u8(at + 6 + static_cast<size_t>(k));
        for (int k = 3; k >= 0; --k)
            page.serial = (page.serial << 8) | u8(at + 14 + static_cast<size_t>(k));
        const size_t segments = u8(at + 26);
        if (at + 27 + segments > bytes.size())
            return false;
        size_t bodyLength = 0;
        for (size_t s = 0; s < segments; ++s)
            bodyLength += u8(at + 27 + s);
        const size_t bodyStart = at + 27 + segments;
        if (bodyStart + bodyLength > bytes.size())
            return false;
        page.body = bytes.substr(bodyStart, bodyLength);
        pages.push_back(page);
        at = bodyStart + bodyLength;
    }
    return true;
}
