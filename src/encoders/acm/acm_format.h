// WAVEFORMATEX as the codec manager and the WAVE files carry it: 18 bytes plus the codec's extra bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/little_endian.h"

constexpr uint16_t kWaveFormatPcm = 0x0001;
constexpr uint16_t kWaveFormatMsAdpcm = 0x0002;
constexpr uint16_t kWaveFormatALaw = 0x0006;
constexpr uint16_t kWaveFormatMuLaw = 0x0007;
constexpr uint16_t kWaveFormatImaAdpcm = 0x0011;
constexpr uint16_t kWaveFormatGsm610 = 0x0031;

// The largest extra part of any format we offer (Microsoft ADPCM: samples per block, seven pairs).
constexpr int kAcmMaxExtraBytes = 32;
constexpr int kAcmMaxFormatSize = 18 + kAcmMaxExtraBytes;

struct TAcmFormat {
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint16_t ExtraSize = 0;
    std::array<uint8_t, kAcmMaxExtraBytes> Extra{};

    // Bytes as stored: 18 plus the extra size.
    int Size() const { return 18 + ExtraSize; }
    // Writes Size() bytes, little-endian.
    void ToBytes(uint8_t* out) const;
    // False when fewer than 18 bytes are given, or the extra size is larger than what is given
    // or than any format we know.
    static bool FromBytes(const uint8_t* bytes, int size, TAcmFormat& out);

    bool operator==(const TAcmFormat& other) const;
};

// A PCM format as a sound device takes it: block align and bytes per second derived.
TAcmFormat PcmAcmFormat(uint32_t rate, uint16_t bits, uint16_t channels);
