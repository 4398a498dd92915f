// Numbers in file formats' little-endian byte order, whatever the machine's.
#pragma once

#include <cstdint>

inline void PutLe16(uint8_t* at, uint16_t value) {
    // Low byte first: 0x1234 is stored as 0x34 then 0x12.
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutLe64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t GetLe16(const uint8_t* at) {
    // The bytes promote to int before the shift and OR, then narrow back to 16 bits.
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t GetLe32(const uint8_t* at) {
    // Each byte is widened to uint32_t before shifting, so shifting the top byte by 24 cannot run
    // into int's sign bit.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
