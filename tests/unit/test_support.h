// Helpers shared by the engine tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

  private:
    std::string path;
};

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// Runs a program with arguments (no shell) and returns its standard output; exitCode receives
// its exit status. Extra environment entries are "NAME=value".
// With errorOutput, standard error is collected there instead of passed through.
std::string RunProgram(const std::vector<std::string>& argv, int& exitCode,
                       const std::vector<std::string>& extraEnv = {}, const std::string& input = "",
                       std::string* errorOutput = nullptr);

// The 16-bit samples sox or ffmpeg (the judge) decodes from a file; a failing judge fails the test.
std::vector<int16_t> JudgeDecode(const std::string& judge, const std::string& path);

// The data chunk of a RIFF file's bytes; empty where there is none.
std::string RiffDataChunk(const std::string& file);

// A 16-bit PCM WAVE file holding a 1 kHz tone at -6 dBFS.
void WriteToneWave(const std::string& path, int rate, int channels, int frames);
// A 16-bit PCM WAVE file holding these interleaved samples.
void WriteSamplesWave(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples);

// The console program built with the tests.
std::string CliPath();

// While it lives, this process's writes past bytes fail with EFBIG, as on a file system whose
// largest file is that size. Where the system has no such limit, Active() is false.
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(uint64_t bytes);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool Active() const { return active; }

  private:
    bool active = false;
    uint64_t savedSoft = 0;
    void (*savedHandler)(int) = nullptr;
};
