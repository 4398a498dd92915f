// CRC-32 (IEEE, reflected 0xEDB88320) as frames carry it over their input bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace macdll {

// Continues crc (start with 0) over bytes; the result is the finished checksum of all bytes so far.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace macdll
