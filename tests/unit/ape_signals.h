// Test signals for the APE encoder, and ffmpeg as the judge of the files it writes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "macdll/mac_dll.h"
#include "test_support.h"

// The library's description of interleaved PCM.
inline MacWaveFormat PcmWave(int rate, int bits, int channels) {
    // Zero-initialised, so fields not set below are 0.
    MacWaveFormat w{};
    // 1 is the WAVE tag for integer PCM.
    w.formatTag = 1;
    w.channels = static_cast<uint16_t>(channels);
    w.samplesPerSec = static_cast<uint32_t>(rate);
    w.bitsPerSample = static_cast<uint16_t>(bits);
    // Bytes per block, for example 4 for 16-bit stereo, and 176400 bytes per second at 44100.
    w.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    w.avgBytesPerSec = w.blockAlign * w.samplesPerSec;
    return w;
}

enum class ApeSignal { kMusic, kSilence, kLeftEqualsRight, kOneSilent, kSquare, kNoise, kBurst };

// blocks of interleaved PCM in the library's input layout (8-bit unsigned, 16-bit signed LE).
inline std::vector<uint8_t> MakeApeSignal(ApeSignal kind, int blocks, int channels, int bits,
                                          uint32_t seed = 1) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(blocks) * channels * (bits / 8));
    // The seed is mixed so that consecutive seeds start far apart.
    uint32_t state = seed * 2654435761u + 1;
    auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        // The top 16 bits minus 32768 give a value from -32768 to 32767.
        return static_cast<int32_t>(state >> 16) - 32768;
    };
    auto put = [&](int32_t v) {
        // Clamps to 16 bits, so the square wave's extremes and any sum stay representable.
        v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
        if (bits == 16) {
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        } else {
            // 8-bit output keeps the top byte and offsets it: -32768 becomes 0 and 32767 becomes
            // 255.
            out.push_back(static_cast<uint8_t>((v >> 8) + 128));
        }
    };
    for (int i = 0; i < blocks; ++i) {
        int32_t a = 0;
        int32_t b = 0;
        switch (kind) {
            case ApeSignal::kMusic: {
                // Two voices with a slow envelope over a little noise.
                const double env = 0.6 + 0.4 * std::sin(i * 0.00021);
                a = static_cast<int32_t>(
                    env * (7000 * std::sin(i * 0.031) + 2500 * std::sin(i * 0.0071 + 1)) + random() / 200);
                b = static_cast<int32_t>(env * (6000 * std::sin(i * 0.029) + 2500 * std::sin(i * 0.0071)) +
                                         random() / 200);
                break;
            }
            case ApeSignal::kSilence:
                break;
            case ApeSignal::kLeftEqualsRight:
                // Identical channels; mono writes only a.
                a = b = static_cast<int32_t>(9000 * std::sin(i * 0.02)) + random() / 300;
                break;
            case ApeSignal::kOneSilent:
                // b stays 0, so the second channel is silent.
                a = static_cast<int32_t>(9000 * std::sin(i * 0.02)) + random() / 300;
                break;
            case ApeSignal::kSquare:
                // The wave switches every 50 blocks between the extremes; -1 - a is the
                // complement, so 32767 pairs with -32768.
                a = (i / 50) % 2 != 0 ? 32767 : -32768;
                b = -1 - a;
                break;
            case ApeSignal::kNoise:
                a = random();
                b = random();
                break;
            case ApeSignal::kBurst:
                // Quiet, then full-scale noise: the coder's escape and split paths.
                if (i >= blocks / 2) {
                    a = random();
                    b = random();
                }
                break;
        }
        put(a);
        if (channels == 2)
            put(b);
    }
    return out;
}

// The raw samples ffmpeg decodes from an APE file (errors: everything it printed).
inline std::string DecodeApe(const std::string& path, int bits, std::string& errors) {
    int code = 0;
    // crccheck+explode makes ffmpeg check frame CRCs and stop at the first error. The raw output
    // format follows bits: u8, s16le or s24le.
    std::string out =
        RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck+explode", "-i",
                    path, "-f", bits == 8 ? "u8" : (bits == 24 ? "s24le" : "s16le"), "-"},
                   code, {}, "", &errors);
    // A non-zero exit with nothing printed still becomes an error, so the checks for an empty
    // errors string catch it.
    if (code != 0 && errors.empty())
        errors = "ffmpeg exit status " + std::to_string(code);
    return out;
}

inline std::string AsText(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A PCM WAVE file of the given samples.
inline void WriteApeWave(const std::string& path, int rate, int bits, int channels,
                         const std::vector<uint8_t>& pcm) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // 44-byte header: the RIFF size is 36 + data, then a 16-byte fmt chunk with tag 1. For 22050
    // Hz, 16-bit mono the byte rate is 44100 and the block size 2.
    std::string w = "RIFF";
    le(w, static_cast<uint32_t>(36 + pcm.size()), 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2);
    le(w, static_cast<uint32_t>(channels), 2);
    le(w, static_cast<uint32_t>(rate), 4);
    le(w, static_cast<uint32_t>(rate * channels * bits / 8), 4);
    le(w, static_cast<uint32_t>(channels * bits / 8), 2);
    le(w, static_cast<uint32_t>(bits), 2);
    w += "data";
    le(w, static_cast<uint32_t>(pcm.size()), 4);
    w += AsText(pcm);
    WriteText(path, w);
}
