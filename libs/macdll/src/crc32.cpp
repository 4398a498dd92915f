/*
 * Computes the reflected CRC-32 eight input bytes per step from eight constant tables built at
 * compile time, then handles any remainder one byte at a time.
 */
#include "crc32.h"

#include <array>

namespace macdll {

namespace {

// Eight tables, so the loop takes eight bytes per step.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

// t[k][i] is the register after byte i followed by k zero bytes. This lets each of eight bytes be
// looked up on its own and the results combined with XOR.
constexpr TCrcTables MakeTables() {
    TCrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

constexpr TCrcTables kTables = MakeTables();

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
    // Inverting on entry and on exit lets a checksum be continued: starting from the CRC of a and
    // running over b gives the CRC of a followed by b.
    uint32_t c = ~crc;
    while (size >= 8) {
        // The register only covers the first four bytes, taken little-endian; the last four index
        // their tables directly.
        const uint32_t lo = c ^ (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^
            kTables[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size-- > 0)
        c = (c >> 8) ^ kTables[0][(c ^ *data++) & 0xFF];
    return ~c;
}

}  // namespace macdll
