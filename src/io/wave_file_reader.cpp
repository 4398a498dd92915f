/*
 * Opens a WAVE file and walks its chunks to the data chunk, taking channels, rate and bits from
 * the fmt chunk on the way. Read then hands out the data chunk's bytes. The file is left
 * positioned at the start of the data, so Read follows a successful Open.
 */
#include "io/wave_file_reader.h"

#include <cstring>

#include "core/little_endian.h"

TWaveFileReader::~TWaveFileReader() {
    if (file != nullptr)
        std::fclose(file);
}

bool TWaveFileReader::Open(const std::string& path, std::string& error) {
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "The file " + path + " cannot be opened.";
        return false;
    }
    uint8_t riff[12];
    if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        error = "The file " + path + " is not a WAVE file.";
        return false;
    }
    bool haveFormat = false;
    uint8_t chunk[8];
    // Each chunk header is a 4-byte id and a little-endian 32-bit body size; the search ends at a
    // short read.
    while (std::fread(chunk, 1, 8, file) == 8) {
        const uint32_t size = GetLe32(chunk + 4);
        // Only a fmt body of 16 to 1024 bytes is read here; other sizes go to the skipping branch.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= 1024) {
            uint8_t fmt[1024];
            if (std::fread(fmt, 1, size, file) != size)
                break;
            uint16_t tag = GetLe16(fmt);
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format GUID.
            if (tag == 0xFFFE && size >= 26)
                tag = GetLe16(fmt + 24);
            channels = GetLe16(fmt + 2);
            rate = GetLe32(fmt + 4);
            bits = GetLe16(fmt + 14);
            if (tag != 1) {
                error = "The file " + path + " does not hold PCM audio.";
                return false;
            }
            haveFormat = true;
            // An odd-sized body carries one pad byte, which is skipped to reach the next header.
            if (size % 2 != 0)
                std::fseek(file, 1, SEEK_CUR);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                break;
            dataLeft = size;
            return true;
        } else if (std::fseek(file, static_cast<long>(size) + (size % 2), SEEK_CUR) != 0) {
            break;
        }
    }
    error = "The file " + path + " has no PCM format or no audio data.";
    return false;
}

size_t TWaveFileReader::Read(uint8_t* buffer, size_t count) {
    if (file == nullptr)
        return 0;
    // Never reads past the data chunk's end, so chunks after it are not returned as samples.
    const size_t want = count < dataLeft ? count : dataLeft;
    const size_t got = std::fread(buffer, 1, want, file);
    dataLeft -= static_cast<uint32_t>(got);
    return got;
}
