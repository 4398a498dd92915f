// The file: descriptor, header, seek table, an optional stored WAVE header, the frame data and an
// optional WAVE trailer. Descriptor, header and seek table are brought up to date after every
// frame, so a file cut off by a crash still decodes up to its last finished frame, and the file
// reaches the disk at least once a second. A normal finish shrinks the seek table to its frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_encoder.h"
#include "md5.h"

namespace macdll {

// A failed system call while writing; error is its errno value.
struct TWriteFailure {
    int error;
};

struct TApeLayout {
    int level = 2000;
    int channels = 2;
    int bits = 16;
    uint32_t rate = 44100;
    uint32_t seekEntries = 1;
    std::vector<uint8_t> wavHeader;  // stored verbatim when storeWavHeader
    bool storeWavHeader = false;
};

class TApeFile : public TFrameSink {
  public:
    // maxRequest: the most bytes one Begin asks for.
    explicit TApeFile(size_t maxRequest);
    ~TApeFile() override;
    TApeFile(const TApeFile&) = delete;
    TApeFile& operator=(const TApeFile&) = delete;

    // Creates the file, which must not exist yet, and writes its layout with no frames. Throws
    // TWriteFailure.
    void Create(const char* fileName, const TApeLayout& layout);
    // Before each frame; throws TWriteFailure (EFBIG) when the file has no room for another.
    void BeginFrame();
    // After each frame of `blocks` blocks: its bytes, seek entry, header and descriptor reach the file.
    void EndFrame(uint32_t blocks);
    // Stores the trailer, the checksum and the final descriptor, and closes the file.
    void Finish(const uint8_t* trailer, size_t trailerBytes);
    // After a failure: the file is cut back to the last finished frame, as far as that still goes,
    // and closed.
    void Abandon();

    uint32_t Frames() const { return frames; }

    uint8_t* Begin(size_t bytes) override;
    void End(uint8_t* end) override { used = static_cast<size_t>(end - stage.get()); }

  private:
    void WriteAt(const void* data, size_t size, uint64_t offset);
    // Writes the whole words of the staged bytes; at most 3 bytes stay staged.
    void FlushWords();
    // The staged bytes padded to one word, in file order.
    void TerminalWord(uint8_t out[4]) const;
    void PutDescriptorAndHeader(uint8_t out[76]) const;
    void Close();
    void SyncIfDue();
    // Shrinks the table to about one entry per frame, when that is cheap; the frame data ends at end.
    void CompactSeekTable(uint64_t end);
    // Takes whole blocks of unused entries out of the file; the bytes taken out, or 0.
    uint64_t CollapseUnusedTable(uint64_t unusedStart, uint64_t tableEnd);
    void MoveFramesUp(uint64_t from, uint64_t end, uint64_t shift);

    int fd = -1;
    TApeLayout layout;
    uint64_t dataStart = 0;
    std::vector<uint32_t> seekTable;
    uint32_t frames = 0;
    uint32_t finalBlocks = 0;
    uint64_t trailerBytes = 0;
    uint8_t md5[16] = {};
    TMd5 hash;
    // Logical frame bytes not yet in the file, and the whole words already there.
    std::unique_ptr<uint8_t[]> stage;
    size_t stageCapacity;
    size_t used = 0;
    uint64_t flushedWords = 0;
    // Where the last finished frame left the file: its whole words and its terminal word.
    uint64_t committedWords = 0;
    uint8_t committedTail[4] = {};
    std::chrono::steady_clock::time_point durableTime{};
};

}  // namespace macdll
