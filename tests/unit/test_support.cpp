/*
 * Gives the engine tests temporary folders, whole-file text reading and writing, child processes
 * driven through pipes, synthetic 16-bit WAVE files and their data chunks, and a scoped limit on
 * file size. RunProgram is the single place where outside programs are started: JudgeDecode runs
 * sox or ffmpeg through it to decode a file into samples, which tests compare with what they
 * wrote. TFileSizeLimit changes process-wide state, the soft RLIMIT_FSIZE and the SIGXFSZ handler,
 * and puts both back when it is destroyed.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process environment, which RunProgram copies after the caller's extra entries.
extern char** environ;

TempDir::TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/quillwave-test-XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder. A failure throws, so no test runs
    // without its folder.
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights are added back first, so a test that removed them does not stop remove_all.
    // Errors land in ec and are dropped, as a destructor must not throw.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path, ec);
}

std::string ReadText(const std::string& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
    // Binary mode writes line ends unchanged, and an existing file is cut to the new text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string RunProgram(const std::vector<std::string>& argv, int& exitCode,
                       const std::vector<std::string>& extraEnv, const std::string& input,
                       std::string* errorOutput) {
    char errTemplate[] = "/tmp/quillwave-stderr-XXXXXX";
    // Standard error goes to a temporary file only when the caller asks for it; otherwise the
    // child inherits this process's standard error.
    const int errFd = errorOutput != nullptr ? ::mkstemp(errTemplate) : -1;
    int outPipe[2];
    int inPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(inPipe) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> env;
    // getenv takes the first match, so the extra entries go first.
    for (const std::string& e : extraEnv)
        env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    // execve needs both arrays ended by a null pointer.
    env.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child joins stdin and stdout to the pipes and closes every pipe end, so the parent's
    // read sees end of file once the child exits. argv[0] is run as a path without a search, and
    // exit code 127 marks a failed exec.
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        if (errFd >= 0)
            ::dup2(errFd, 2);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(inPipe[0]);
    size_t written = 0;
    // write may accept only part of the data, so the loop resumes where it stopped. A failed write
    // ends it early.
    while (written < input.size()) {
        const ssize_t n = ::write(inPipe[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(inPipe[1]);
    // The input end was closed above, so the child sees end of file. Output is then read until the
    // child closes its side.
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(outPipe[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(n));
    ::close(outPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A process ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The error file is read only after the child has finished, and then removed.
    if (errFd >= 0) {
        ::close(errFd);
        *errorOutput = ReadText(errTemplate);
        ::unlink(errTemplate);
    }
    return output;
}

std::string CliPath() {
    const char* path = std::getenv("QUILLWAVE_CLI");
    // The QUILLWAVE_CLI environment variable takes precedence over the path compiled in.
    return path != nullptr ? path : QUILLWAVE_CLI_PATH;
}

void WriteToneWave(const std::string& path, int rate, int channels, int frames) {
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
        // 16384 is half of full scale, about -6 dBFS. At rate 8000, frame 2 has phase π/2 and so
        // value 16384. The same value goes to every channel.
        const int v = static_cast<int>(std::lround(16384.0 * std::sin(2 * M_PI * 1000.0 * i / rate)));
        samples.insert(samples.end(), static_cast<size_t>(channels), static_cast<int16_t>(v));
    }
    WriteSamplesWave(path, rate, channels, samples);
}

void WriteSamplesWave(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
    std::string data;
    for (const int16_t v : samples) {
        // Each sample is written low byte first, as WAVE requires.
        data += static_cast<char>(v & 0xFF);
        data += static_cast<char>((v >> 8) & 0xFF);
    }
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto le16 = [](uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    const uint32_t blockAlign = static_cast<uint32_t>(channels) * 2;
    // The RIFF size counts everything after its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and
    // 8 for the data header, hence 36 plus the data.
    std::string file = "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVE";
    // The fmt fields are size 16, format 1 (PCM), channels, rate, bytes per second (rate times
    // blockAlign) and 16 bits. Stereo at 44100 gives a blockAlign of 4 and 176400 bytes per
    // second.
    file += "fmt " + le32(16) + le16(1) + le16(static_cast<uint32_t>(channels)) +
            le32(static_cast<uint32_t>(rate)) + le32(static_cast<uint32_t>(rate) * blockAlign) +
            le16(blockAlign) + le16(16);
    file += "data" + le32(static_cast<uint32_t>(data.size())) + data;
    WriteText(path, file);
}

std::vector<int16_t> JudgeDecode(const std::string& judge, const std::string& path) {
    int code = -1;
    std::string errors;
    // Both decoders write raw signed 16-bit samples to stdout. Their stderr is kept for the
    // failure message.
    const std::string pcm =
        judge == "sox"
            ? RunProgram({"/usr/bin/sox", "-V1", path, "-t", "raw", "-e", "signed", "-b", "16", "-"}, code,
                         {}, "", &errors)
            : RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"}, code, {}, "",
                         &errors);
    EXPECT_EQ(code, 0) << judge << ": " << errors;
    // An odd trailing byte is dropped by the division. memcpy keeps the host's byte order.
    std::vector<int16_t> samples(pcm.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

std::string RiffDataChunk(const std::string& file) {
    // Chunks begin after the 12-byte RIFF header. Each has a 4-byte id and a 4-byte size read in
    // host order, and an odd size is followed by one pad byte, so a 5-byte chunk advances 14.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (file.compare(at, 4, "data") == 0)
            return file.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return "";
}

TFileSizeLimit::TFileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // limit back.
    savedSoft = limit.rlim_cur;
    // The write fails with EFBIG instead of the signal ending the process.
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    // If setrlimit refuses, for example because bytes exceed the hard limit, the old handler is
    // restored and Active() is false.
    if (!active)
        std::signal(SIGXFSZ, savedHandler);
}

TFileSizeLimit::~TFileSizeLimit() {
    // The soft limit and the handler are restored only when the constructor changed them.
    if (!active)
        return;
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = savedSoft;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, savedHandler);
}
