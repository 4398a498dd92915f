#include "ape_file.h"

#ifdef _WIN32
#include "platform/posix_file_win.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace macdll {

namespace {

constexpr int kFileVersion = 3990;
constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint16_t kCreateWavHeader = 32;
// Staged frame bytes are written in pieces of about this size.
constexpr size_t kStagePiece = size_t{1} << 20;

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
    fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw TWriteFailure{errno};
    uint8_t head[kDescriptorBytes + kHeaderBytes];
    PutDescriptorAndHeader(head);
    WriteAt(head, sizeof head, 0);
    // The table is still all zero.
    WriteAt(seekTable.data(), 4ull * seekTable.size(), sizeof head);
    if (!layout.wavHeader.empty())
        WriteAt(layout.wavHeader.data(), layout.wavHeader.size(), sizeof head + 4ull * seekTable.size());
    hash.Reset();
    hash.Update(layout.wavHeader.data(), layout.wavHeader.size());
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
}

void TApeFile::Finish(const uint8_t* trailer, size_t size) {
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
