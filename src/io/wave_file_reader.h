// Reads the PCM samples of a RIFF WAVE file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class TWaveFileReader {
  public:
    ~TWaveFileReader();
    // False with a sentence in error when the file is missing or not PCM WAVE.
    bool Open(const std::string& path, std::string& error);
    // Reads up to count bytes of sample data; 0 at the end.
    size_t Read(uint8_t* buffer, size_t count);

    uint16_t Channels() const { return channels; }
    uint32_t Rate() const { return rate; }
    uint16_t Bits() const { return bits; }

  private:
    std::FILE* file = nullptr;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint32_t dataLeft = 0;
};
