#include "ape_file.h"

#ifdef _WIN32
#include "os/posix_file_win.h"
#else
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace macdll {

namespace {

constexpr int kFileVersion = 3990;
constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint16_t kCreateWavHeader = 32;
// Staged frame bytes are written in pieces of about this size.
constexpr size_t kStagePiece = size_t{1} << 20;
// Frames reach the disk at least this often, as every output of the program does.
constexpr auto kDurableInterval = std::chrono::milliseconds(1000);
// At a normal finish the seek table shrinks to the frames there are by moving the frames up when
// they are at most this large (about ten minutes of CD audio), so such a file is the same on every
// system; larger ones lose the unused entries in whole blocks where the file system can take them
// out in place (to within a block), and keep the table elsewhere.
constexpr uint64_t kCompactBytes = uint64_t{64} << 20;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

}  // namespace

TApeFile::TApeFile(size_t maxRequest)
    : stage(std::make_unique<uint8_t[]>(kStagePiece + maxRequest + 4)),
      stageCapacity(kStagePiece + maxRequest + 4) {}

TApeFile::~TApeFile() {
    if (fd >= 0)
        ::close(fd);
}

void TApeFile::WriteAt(const void* data, size_t size, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw TWriteFailure{errno};
        }
        if (n == 0)
            throw TWriteFailure{ENOSPC};
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

void TApeFile::Create(const char* fileName, const TApeLayout& l) {
    layout = l;
    seekTable.assign(layout.seekEntries, 0);
    dataStart = kDescriptorBytes + kHeaderBytes + 4ull * layout.seekEntries + layout.wavHeader.size();
    // Never truncates: an existing file of the name is the caller's to replace.
    fd = ::open(fileName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw TWriteFailure{errno};
    try {
        uint8_t head[kDescriptorBytes + kHeaderBytes];
        PutDescriptorAndHeader(head);
        WriteAt(head, sizeof head, 0);
        // The table is still all zero.
        WriteAt(seekTable.data(), 4ull * seekTable.size(), sizeof head);
        if (!layout.wavHeader.empty())
            WriteAt(layout.wavHeader.data(), layout.wavHeader.size(), sizeof head + 4ull * seekTable.size());
    } catch (const TWriteFailure&) {
        // A file that never got its layout is no file: the one made here goes again, if the name
        // still is it.
        struct stat made {};
        struct stat named {};
        const bool same = ::fstat(fd, &made) == 0 && ::stat(fileName, &named) == 0 &&
                          made.st_dev == named.st_dev && made.st_ino == named.st_ino;
        ::close(fd);
        fd = -1;
        if (same)
            ::unlink(fileName);
        throw;
    }
    hash.Reset();
    hash.Update(layout.wavHeader.data(), layout.wavHeader.size());
    durableTime = std::chrono::steady_clock::now();
}

void TApeFile::SyncIfDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now - durableTime < kDurableInterval)
        return;
    durableTime = now;
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR)
        throw TWriteFailure{errno};
}

void TApeFile::CompactSeekTable(uint64_t end) {
    const uint64_t tableStart = kDescriptorBytes + kHeaderBytes;
    const uint64_t from = tableStart + 4ull * seekTable.size();
    const uint64_t to = tableStart + 4ull * frames;
    if (frames == 0 || to >= from)
        return;
    uint64_t shift = 0;
    if (end - from <= kCompactBytes) {
        MoveFramesUp(from, end, from - to);
        shift = from - to;
    } else {
        shift = CollapseUnusedTable(to, from);
        if (shift == 0)
            return;
    }
    seekTable.resize(seekTable.size() - shift / 4);
    std::vector<uint8_t> table(4ull * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        seekTable[i] -= static_cast<uint32_t>(shift);
        Put32(table.data() + 4ull * i, seekTable[i]);
    }
    WriteAt(table.data(), table.size(), tableStart);
    dataStart -= shift;
}

uint64_t TApeFile::CollapseUnusedTable(uint64_t unusedStart, uint64_t tableEnd) {
#ifdef _WIN32
    // Windows cannot take a range out of a file: the frames are moved instead.
    (void)unusedStart;
    (void)tableEnd;
    return 0;
#else
    // The file system takes the unused entries out in whole blocks, moving nothing: what is left
    // of them is less than a block of zero entries.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_blksize <= 0)
        return 0;
    const auto block = static_cast<uint64_t>(st.st_blksize);
    const uint64_t start = (unusedStart + block - 1) / block * block;
    const uint64_t stop = tableEnd / block * block;
    if (stop <= start || (start - kDescriptorBytes - kHeaderBytes) % 4 != 0)
        return 0;
    if (::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, static_cast<off_t>(start),
                    static_cast<off_t>(stop - start)) != 0)
        return 0;
    return stop - start;
#endif
}

void TApeFile::MoveFramesUp(uint64_t from, uint64_t end, uint64_t shift) {
    // Front to back: every piece is read before anything is written over it.
    uint8_t* piece = stage.get();
    for (uint64_t at = from; at < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kStagePiece, end - at));
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, piece + got, n - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                throw TWriteFailure{r < 0 ? errno : EIO};
            got += static_cast<size_t>(r);
        }
        WriteAt(piece, n, at - shift);
        at += n;
    }
    if (::ftruncate(fd, static_cast<off_t>(end - shift)) != 0)
        throw TWriteFailure{errno};
}

void TApeFile::PutDescriptorAndHeader(uint8_t out[76]) const {
    std::memset(out, 0, kDescriptorBytes + kHeaderBytes);
    static constexpr uint8_t kMagic[4] = {'M', 'A', 'C', ' '};
    std::memcpy(out, kMagic, 4);
    Put16(out + 4, kFileVersion);
    Put32(out + 8, kDescriptorBytes);
    Put32(out + 12, kHeaderBytes);
    Put32(out + 16, static_cast<uint32_t>(4 * seekTable.size()));
    Put32(out + 20, static_cast<uint32_t>(layout.wavHeader.size()));
    // The frame data ends with the terminal word, once there is a frame.
    const uint64_t dataBytes = frames > 0 ? 4 * (committedWords + 1) : 0;
    Put32(out + 24, static_cast<uint32_t>(dataBytes));
    Put32(out + 28, static_cast<uint32_t>(dataBytes >> 32));
    Put32(out + 32, static_cast<uint32_t>(trailerBytes));
    std::memcpy(out + 36, md5, 16);
    uint8_t* h = out + kDescriptorBytes;
    Put16(h, static_cast<uint32_t>(layout.level));
    Put16(h + 2, layout.storeWavHeader ? 0 : kCreateWavHeader);
    Put32(h + 4, static_cast<uint32_t>(BlocksPerFrame(layout.level)));
    Put32(h + 8, finalBlocks);
    Put32(h + 12, frames);
    Put16(h + 16, static_cast<uint32_t>(layout.bits));
    Put16(h + 18, static_cast<uint32_t>(layout.channels));
    Put32(h + 20, layout.rate);
}

uint8_t* TApeFile::Begin(size_t bytes) {
    if (used + bytes > stageCapacity || used >= kStagePiece)
        FlushWords();
    // Only a carry run longer than the whole stage could get here.
    if (used + bytes > stageCapacity)
        throw TWriteFailure{ENOMEM};
    return stage.get() + used;
}

void TApeFile::FlushWords() {
    const size_t words = used / 4;
    uint8_t* p = stage.get();
    for (size_t i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(p + 4 * i, &w, 4);
    }
    WriteAt(p, 4 * words, dataStart + 4 * flushedWords);
    hash.Update(p, 4 * words);
    flushedWords += words;
    const size_t rest = used - 4 * words;
    std::memmove(p, p + 4 * words, rest);
    used = rest;
}

void TApeFile::TerminalWord(uint8_t out[4]) const {
    uint8_t logical[4] = {};
    std::memcpy(logical, stage.get(), used);
    for (int i = 0; i < 4; ++i)
        out[i] = logical[3 - i];
}

void TApeFile::BeginFrame() {
    const uint64_t offset = dataStart + 4 * flushedWords + used;
    if (frames >= seekTable.size() || offset > 0xFFFFFFFFull)
        throw TWriteFailure{EFBIG};
    seekTable[frames] = static_cast<uint32_t>(offset);
}

void TApeFile::EndFrame(uint32_t blocks) {
    FlushWords();
    uint8_t tail[4];
    TerminalWord(tail);
    WriteAt(tail, 4, dataStart + 4 * flushedWords);
    // Data first, then the entry that points at it, then the header that counts it.
    uint8_t entry[4];
    Put32(entry, seekTable[frames]);
    WriteAt(entry, 4, kDescriptorBytes + kHeaderBytes + 4ull * frames);
    ++frames;
    finalBlocks = blocks;
    committedWords = flushedWords;
    std::memcpy(committedTail, tail, 4);
    uint8_t head[kDescriptorBytes + kHeaderBytes];
    PutDescriptorAndHeader(head);
    WriteAt(head, sizeof head, 0);
    SyncIfDue();
}

void TApeFile::Finish(const uint8_t* trailer, size_t size) {
    CompactSeekTable(dataStart + (frames > 0 ? 4 * (committedWords + 1) : 0));
    uint64_t end = dataStart + (frames > 0 ? 4 * (committedWords + 1) : 0);
    if (frames > 0)
        hash.Update(committedTail, 4);
    if (size > 0) {
        WriteAt(trailer, size, end);
        hash.Update(trailer, size);
        trailerBytes = size;
        end += size;
    }
    uint8_t head[kDescriptorBytes + kHeaderBytes];
    PutDescriptorAndHeader(head);
    hash.Update(head + kDescriptorBytes, kHeaderBytes);
    std::vector<uint8_t> table(4 * seekTable.size());
    for (size_t i = 0; i < seekTable.size(); ++i)
        Put32(table.data() + 4 * i, seekTable[i]);
    hash.Update(table.data(), table.size());
    hash.Final(md5);
    PutDescriptorAndHeader(head);
    WriteAt(head, sizeof head, 0);
    Close();
}

void TApeFile::Abandon() {
    if (fd < 0)
        return;
    if (frames > 0) {
        const uint64_t end = dataStart + 4 * committedWords;
        try {
            WriteAt(committedTail, 4, end);
        } catch (const TWriteFailure&) {
            // The frames before stay readable without it.
        }
        (void)::ftruncate(fd, static_cast<off_t>(end + 4));
    }
    ::close(fd);
    fd = -1;
}

void TApeFile::Close() {
    const int result = ::close(fd);
    fd = -1;
    if (result != 0 && errno != EINTR)
        throw TWriteFailure{errno};
}

}  // namespace macdll
