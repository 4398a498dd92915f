// Encodes 60 s of 44.1 kHz stereo music-like audio at every level on one thread and reports the
// speed (x real time, from the thread's CPU time) and the size of each file against the input.
// With a file argument it also writes the input there as a WAVE file, for outside encoders.
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "macdll/mac_dll.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;

// Chords that change every two seconds, with vibrato, decaying notes and a noise floor.
std::vector<int16_t> MusicLike() {
    std::vector<int16_t> pcm(static_cast<size_t>(kRate) * kSeconds * 2);
    uint32_t state = 12345;
    const double notes[] = {220.0, 261.6, 329.6, 392.0, 440.0, 523.3, 659.3, 784.0};
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const int chord = static_cast<int>(t / 2.0);
        const double since = t - 2.0 * chord;
        const double env = std::exp(-1.5 * since);
        double left = 0;
        double right = 0;
        for (int k = 0; k < 3; ++k) {
            const double f = notes[(chord * 3 + k * 2) % 8] * (1.0 + 0.003 * std::sin(2 * M_PI * 5 * t));
            const double v = std::sin(2 * M_PI * f * t) + 0.3 * std::sin(4 * M_PI * f * t);
            left += v * (k == 0 ? 0.8 : 0.5);
            right += v * (k == 2 ? 0.8 : 0.5);
        }
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<int32_t>(state >> 16) - 32768) / 32768.0;
        pcm[2 * i] = static_cast<int16_t>(std::lround(6000 * env * left + 150 * noise));
        pcm[2 * i + 1] = static_cast<int16_t>(std::lround(6000 * env * right + 120 * noise));
    }
    return pcm;
}

void WriteWave(const std::string& path, const std::vector<int16_t>& pcm) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    auto put = [f](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
    };
    std::fputs("RIFF", f);
    put(36 + bytes, 4);
    std::fputs("WAVEfmt ", f);
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(kRate, 4);
    put(kRate * 4, 4);
    put(4, 2);
    put(16, 2);
    std::fputs("data", f);
    put(bytes, 4);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int16_t> pcm = MusicLike();
    if (argc > 1)
        WriteWave(argv[1], pcm);
    const std::string out = (std::filesystem::temp_directory_path() / "quillwave-ape-speed.ape").string();
    MacWaveFormat wave{1, 2, kRate, kRate * 4, 4, 16, 0};
    const double inputBytes = static_cast<double>(pcm.size() * 2);
    std::printf("level  x real time  CPU s   size/input\n");
    for (int level = 1000; level <= 5000; level += 1000) {
        // Pieces of the size the program hands over.
        int error = 0;
        // The library never replaces a file.
        std::filesystem::remove(out);
        MacCompressHandle c = c_APECompress_Create(&error);
        const double start = ThreadSeconds();
        int result = c_APECompress_Start(c, out.c_str(), &wave, -1, level, nullptr, -1);
        const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
        for (size_t done = 0; result == MAC_OK && done < pcm.size() * 2; done += 16384) {
            const size_t n = pcm.size() * 2 - done < 16384 ? pcm.size() * 2 - done : 16384;
            result = c_APECompress_AddData(c, bytes + done, static_cast<int>(n));
        }
        if (result == MAC_OK)
            result = c_APECompress_Finish(c, nullptr, 0, 0);
        const double seconds = ThreadSeconds() - start;
        c_APECompress_Destroy(c);
        if (result != MAC_OK) {
            std::printf("%d  failed (%d)\n", level, result);
            return 1;
        }
        const double size = static_cast<double>(std::filesystem::file_size(out));
        std::printf("%5d  %10.0fx  %6.3f  %.4f\n", level, kSeconds / seconds, seconds, size / inputBytes);
    }
    std::filesystem::remove(out);
    return 0;
}
