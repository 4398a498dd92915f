// The engine tests' helpers on Windows: folders and files through the wide calls; other programs
// are not started from here (the console is tested from Linux), and no Linux judge is at hand.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "os/atomic_file.h"
#include "os/wide_text_win.h"
#include "test_support.h"

// Makes a new folder under the system temporary path, named from the process ID, tick count and
// attempt number, retrying only while the name already exists and giving up after 102 tries or on
// any other error.
TempDir::TempDir() {
    const std::wstring base = std::filesystem::temp_directory_path().wstring();
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring candidate = base + L"quillwave-test-" + std::to_wstring(::GetCurrentProcessId()) +
                                       L"-" + std::to_wstring(::GetTickCount64()) + L"-" +
                                       std::to_wstring(attempt);
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            // Forward slashes, as the tests join names with them.
            path = Utf8Text(candidate);
            for (char& c : path) {
                if (c == '\\')
                    c = '/';
            }
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100)
            throw std::runtime_error("cannot create a temporary folder");
    }
}

// The error_code overload swallows a failed delete instead of throwing from a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(WideText(path), ec);
}

std::string ReadText(const std::string& path) {
    std::string text;
    ReadWholeFile(path, text);
    return text;
}

// Binary mode writes bytes without newline translation; a file that cannot be opened is skipped
// silently.
void WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = ::_wfopen(WideText(path).c_str(), L"wb");
    if (f == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Whatever the arguments, records a test failure and reports exit code -1 with empty output.
std::string RunProgram(const std::vector<std::string>& argv, int& exitCode, const std::vector<std::string>&,
                       const std::string&, std::string*) {
    exitCode = -1;
    ADD_FAILURE() << "the Windows tests start no other program: " << (argv.empty() ? "" : argv[0]);
    return "";
}

std::string CliPath() {
    const char* path = std::getenv("QUILLWAVE_CLI");
    // The QUILLWAVE_CLI environment variable, when set, overrides the path built in at compile
    // time.
    return path != nullptr ? path : QUILLWAVE_CLI_PATH;
}

std::vector<int16_t> JudgeDecode(const std::string& judge, const std::string& path) {
    ADD_FAILURE() << "no " << judge << " to decode " << path << " under Windows";
    return {};
}
// Writes 16-bit PCM of a 1000 Hz sine at amplitude 16384, half of full scale, with the same
// little-endian sample repeated in each channel of a frame.
void WriteToneWave(const std::string& path, int rate, int channels, int frames) {
    std::string data;
    for (int i = 0; i < frames; ++i) {
        const int v = static_cast<int>(std::lround(16384.0 * std::sin(2 * M_PI * 1000.0 * i / rate)));
        for (int c = 0; c < channels; ++c) {
            data += static_cast<char>(v & 0xFF);
            data += static_cast<char>((v >> 8) & 0xFF);
        }
    }
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto le16 = [](uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    // For 44100 Hz stereo, blockAlign is 4 and the byte rate 176400.
    const uint32_t blockAlign = static_cast<uint32_t>(channels) * 2;
    // The 36 added to the data size counts the WAVE tag, the 24-byte fmt chunk and the 8-byte data
    // header.
    std::string file = "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVE";
    file += "fmt " + le32(16) + le16(1) + le16(static_cast<uint32_t>(channels)) +
            le32(static_cast<uint32_t>(rate)) + le32(static_cast<uint32_t>(rate) * blockAlign) +
            le16(blockAlign) + le16(16);
    file += "data" + le32(static_cast<uint32_t>(data.size())) + data;
    WriteText(path, file);
}

std::string RiffDataChunk(const std::string& file) {
    // Skips the 12-byte RIFF header and walks the chunks until one is named data, returning an
    // empty string when none is found.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (file.compare(at, 4, "data") == 0)
            return file.substr(at + 8, size);
        // Chunk bodies are padded to an even length, so a 7-byte chunk advances 8 + 7 + 1 = 16
        // bytes.
        at += 8 + size + (size & 1);
    }
    return "";
}

// Windows has no limit of a process's file sizes.
TFileSizeLimit::TFileSizeLimit(uint64_t) {}

// The constructor sets no limit, so there is nothing to restore.
TFileSizeLimit::~TFileSizeLimit() = default;
