// Reads the page structure of an Ogg file, to check what a converter wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OggPage {
    uint8_t flags = 0;  // 1 continued, 2 first of a stream, 4 last of a stream
    int64_t granule = 0;
    uint32_t serial = 0;
    std::string body;
};

// False when the bytes are not a clean sequence of pages.
bool ReadOggPages(const std::string& bytes, std::vector<OggPage>& pages);
