// MD5 (RFC 1321), for the checksum in the file's descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace macdll {

class TMd5 {
  public:
    TMd5() { Reset(); }
    void Reset();
    void Update(const void* data, size_t size);
    // The digest of everything added; the object must be Reset before it is used again.
    void Final(uint8_t digest[16]);

  private:
    void Transform(const uint8_t block[64]);

    uint32_t state[4];
    uint64_t length;  // bytes added
    uint8_t buffer[64];
};

}  // namespace macdll
