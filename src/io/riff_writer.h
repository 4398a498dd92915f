// Writes RIFF files chunk by chunk: create a chunk, write, ascend (fix its size, pad an odd one),
// close. The sizes on disk are kept current while the file grows, so a file cut off by a crash still
// reads up to its last update, and a RIFF file that would pass the 32-bit sizes becomes RF64.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/output_file.h"

class TRiffWriter {
  public:
    // Sizes above this do not fit the 32-bit fields of RIFF.
    static constexpr uint64_t kRiffSizeLimit = 0xFFFFFFFFu;
    // The bytes of a ds64 chunk's body, reserved in a JUNK chunk at the start of every file.
    static constexpr uint32_t kDs64Bytes = 28;

    TRiffWriter() = default;
    ~TRiffWriter();
    TRiffWriter(const TRiffWriter&) = delete;
    TRiffWriter& operator=(const TRiffWriter&) = delete;

    // Creates the file (an existing one is replaced only at Commit or Close, see TOutputFile) and
    // allocates the write buffer; false when the file cannot be created, with the errno value in
    // *error when given. Nothing is allocated after this.
    bool Open(const std::string& fileName, size_t bufferBytes = 65536, int* error = nullptr);
    bool IsOpen() const { return file.IsOpen(); }
    // The file takes its name now (see TOutputFile::Commit); the first bytes written into a data
    // chunk do this too, once they are in the file with the sizes that count them.
    void Commit();
    // True when path names the file being written.
    bool Holds(const std::string& path) const { return file.Holds(path); }

    // The outermost chunk "RIFF" with its form type, and the JUNK chunk that becomes ds64 if the file
    // passes the 32-bit limit.
    void CreateRiff(const char formType[4]);
    void CreateChunk(const char id[4]);
    void Write(const void* data, size_t bytes);
    // Leaves the innermost chunk: its size is fixed in the file and an odd chunk gets a zero pad byte.
    void Ascend();
    // Everything written so far, with the sizes of the open chunks, goes to the file; once a second
    // it is also flushed to the disk.
    void Sync();
    // Ascends out of every chunk and closes the file. On failure the file is closed all the same and
    // the write error is thrown. After any failed write the sizes in the file are those of what
    // reached the disk, cut to whole data units.
    void Close();
    // Closes the file without finishing it; one never committed (no data) is removed.
    void Abandon();

    // The 4 bytes just written hold the file's sample-frame count (a fact chunk's); it is kept
    // current with the sizes, and in an RF64 file moves to ds64.
    void MarkSampleCountField();
    void SetSampleCount(uint64_t frames) { sampleCount = frames; }

    // Sync at least every this many bytes and every quarter of a second of writing.
    void SetSyncBytes(uint64_t bytes) { syncBytes = bytes; }
    // The data chunk holds whole units of this many bytes (a format's block alignment).
    void SetDataUnit(uint32_t bytes) { dataUnit = bytes > 0 ? bytes : 1; }
    // The largest size a 32-bit field takes before the file turns into RF64; lowered by tests.
    void SetSizeLimit(uint64_t limit) { sizeLimit = limit; }
    bool IsRf64() const { return rf64; }
    // Bytes in the file, including what is still buffered.
    uint64_t Position() const { return flushed + buffered; }

  private:
    struct TChunk {
        uint64_t header = 0;  // offset of the chunk id
        bool isData = false;
    };

    void Append(const void* data, size_t bytes);
    void FlushBuffer();
    void WriteSizes();
    void SwitchToRf64();
    void PutAt(uint64_t offset, const void* data, size_t bytes);
    void PutU32At(uint64_t offset, uint32_t value);
    void PutU64At(uint64_t offset, uint64_t value);
    // Runs one step; a failed write brings the sizes up to date with the disk and is rethrown.
    template <class TStep>
    void Guarded(TStep step);
    void MatchSizesToDisk();
    // A data chunk holds bytes.
    bool HoldsAudio() const;
    void AscendNow();
    void SyncNow();

    TOutputFile file;
    std::unique_ptr<uint8_t[]> buffer;
    size_t bufferBytes = 0;
    size_t buffered = 0;
    uint64_t flushed = 0;

    TChunk chunks[4];
    int depth = 0;
    int64_t junkOffset = -1;
    int64_t sampleCountOffset = -1;
    // The data chunk once it is closed: where it starts and its size without the pad byte.
    int64_t dataHeader = -1;
    uint64_t dataSize = 0;
    uint64_t sampleCount = 0;
    bool rf64 = false;
    uint64_t sizeLimit = kRiffSizeLimit;

    uint32_t dataUnit = 1;

    uint64_t syncBytes = 1u << 20;
    uint64_t syncedAt = 0;
    std::chrono::steady_clock::time_point syncedTime{};
};
