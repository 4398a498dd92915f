#include "io/riff_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "core/little_endian.h"

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

// count * part / whole for part <= whole: the product passes 64 bits long before the result does
// (a mono IMA ADPCM file of about 3 GiB).
uint64_t ScaledCount(uint64_t count, uint64_t part, uint64_t whole) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(count) * part / whole);
}

}  // namespace

TRiffWriter::~TRiffWriter() {
    Abandon();
}

bool TRiffWriter::Open(const std::string& name, size_t bytes, int* error) {
    Abandon();
    if (error != nullptr)
        *error = 0;
    buffer.reset(new (std::nothrow) uint8_t[bytes]);
    if (!buffer) {
        if (error != nullptr)
            *error = ENOMEM;
        return false;
    }
    const int err = file.Create(name, true);
    if (err != 0) {
        buffer.reset();
        if (error != nullptr)
            *error = err;
        return false;
    }
    bufferBytes = bytes;
    buffered = 0;
    flushed = 0;
    depth = 0;
    junkOffset = -1;
    sampleCountOffset = -1;
    sampleCount = 0;
    rf64 = false;
    dataHeader = -1;
    dataSize = 0;
    dataUnit = 1;
    syncedAt = 0;
    syncedTime = std::chrono::steady_clock::now();
    return true;
}

void TRiffWriter::Commit() {
    Guarded([&] { file.Commit(); });
}

void TRiffWriter::Abandon() {
    file.Discard();
    depth = 0;
    buffered = 0;
    buffer.reset();
}

template <class TStep>
void TRiffWriter::Guarded(TStep step) {
    if (!file.IsOpen())
        return;
    try {
        step();
    } catch (...) {
        MatchSizesToDisk();
        Abandon();
        throw;
    }
}

void TRiffWriter::MatchSizesToDisk() {
    // What did not reach the file is gone; the sizes describe what did, in whole data units.
    const uint64_t appended = Position();
    buffered = 0;
    const int64_t onDisk = file.Size();
    if (onDisk < 0)
        return;
    uint64_t end = std::min(static_cast<uint64_t>(onDisk), appended);
    if (depth > 0 && chunks[depth - 1].isData && end > chunks[depth - 1].header + 8) {
        const uint64_t start = chunks[depth - 1].header + 8;
        end = start + (end - start) / dataUnit * dataUnit;
        // The frame count of compressed data shrinks with its blocks.
        if (sampleCountOffset >= 0 && appended > start)
            sampleCount = ScaledCount(sampleCount, end - start, appended - start);
        file.Truncate(end);
    }
    flushed = end;
    try {
        WriteSizes();
    } catch (const std::exception&) {
        // The sizes stay as they were last written.
    }
}

void TRiffWriter::FlushBuffer() {
    if (buffered == 0)
        return;
    file.Write(buffer.get(), buffered);
    flushed += buffered;
    buffered = 0;
}

void TRiffWriter::PutAt(uint64_t offset, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    // The part still in the buffer is patched there, the rest goes to the file in place.
    while (bytes > 0 && offset + bytes > flushed) {
        const uint64_t at = offset + bytes - 1;
        buffer[at - flushed] = p[bytes - 1];
        --bytes;
    }
    if (bytes > 0)
        file.WriteAt(p, bytes, offset);
}

void TRiffWriter::PutU32At(uint64_t offset, uint32_t value) {
    uint8_t bytes[4];
    PutLe32(bytes, value);
    PutAt(offset, bytes, 4);
}

void TRiffWriter::PutU64At(uint64_t offset, uint64_t value) {
    uint8_t bytes[8];
    PutLe64(bytes, value);
    PutAt(offset, bytes, 8);
}

void TRiffWriter::Append(const void* data, size_t bytes) {
    if (!file.IsOpen() || bytes == 0)
        return;
    if (!rf64 && junkOffset >= 0 && (Position() + bytes - 8 > sizeLimit || sampleCount > sizeLimit))
        SwitchToRf64();
    if (buffered + bytes > bufferBytes)
        FlushBuffer();
    if (bytes >= bufferBytes) {
        // Larger than the buffer: straight to the file.
        file.Write(data, bytes);
        flushed += bytes;
        return;
    }
    std::memcpy(buffer.get() + buffered, data, bytes);
    buffered += bytes;
}

void TRiffWriter::CreateRiff(const char formType[4]) {
    Guarded([&] {
        // The place of a ds64 chunk, in case the file grows past the 32-bit sizes (EBU Tech 3306).
        uint8_t header[12 + 8 + kDs64Bytes] = {'R', 'I', 'F', 'F', 0,   0,   0,   0,
                                               0,   0,   0,   0,   'J', 'U', 'N', 'K'};
        std::memcpy(header + 8, formType, 4);
        header[16] = kDs64Bytes;
        chunks[depth++] = TChunk{Position(), false};
        junkOffset = static_cast<int64_t>(Position() + 12);
        Append(header, sizeof header);
    });
}

void TRiffWriter::CreateChunk(const char id[4]) {
    if (depth == static_cast<int>(std::size(chunks)))
        return;
    Guarded([&] {
        uint8_t header[8] = {};
        std::memcpy(header, id, 4);
        chunks[depth++] = TChunk{Position(), std::memcmp(id, "data", 4) == 0};
        Append(header, sizeof header);
    });
}

void TRiffWriter::Write(const void* data, size_t bytes) {
    Guarded([&] {
        Append(data, bytes);
        // The first audio goes to the file with the sizes that count it at once, and the file
        // takes its name (in SyncNow).
        const bool firstAudio = bytes > 0 && depth > 0 && chunks[depth - 1].isData && !file.IsCommitted();
        if (firstAudio || Position() - syncedAt >= syncBytes ||
            std::chrono::steady_clock::now() - syncedTime >= std::chrono::milliseconds(250)) {
            SyncNow();
        }
    });
}

void TRiffWriter::MarkSampleCountField() {
    if (file.IsOpen() && Position() >= 4)
        sampleCountOffset = static_cast<int64_t>(Position() - 4);
}

void TRiffWriter::Ascend() {
    if (depth == 0)
        return;
    Guarded([&] { AscendNow(); });
}

void TRiffWriter::AscendNow() {
    const TChunk chunk = chunks[depth - 1];
    const uint64_t size = Position() - chunk.header - 8;
    if (size % 2 != 0) {
        const uint8_t pad = 0;
        Append(&pad, 1);
    }
    const bool outer = depth == 1;
    if (chunk.isData) {
        dataHeader = static_cast<int64_t>(chunk.header);
        dataSize = size;
    }
    if (rf64 && (outer || chunk.isData)) {
        PutU32At(chunk.header + 4, kUnknownSize);
        PutU64At(static_cast<uint64_t>(junkOffset) + 8 + (outer ? 0 : 8), outer ? Position() - 8 : size);
    } else {
        PutU32At(chunk.header + 4, static_cast<uint32_t>(outer ? Position() - 8 : size));
    }
    --depth;
}

void TRiffWriter::WriteSizes() {
    for (int i = 0; i < depth; ++i) {
        const TChunk& chunk = chunks[i];
        const uint64_t size = Position() - chunk.header - 8;
        const bool big = i == 0 || chunk.isData;
        PutU32At(chunk.header + 4, rf64 && big ? kUnknownSize : static_cast<uint32_t>(size));
        if (rf64 && big)
            PutU64At(static_cast<uint64_t>(junkOffset) + 8 + (i == 0 ? 0 : 8), size);
    }
    if (rf64 && dataHeader >= 0) {
        PutU32At(static_cast<uint64_t>(dataHeader) + 4, kUnknownSize);
        PutU64At(static_cast<uint64_t>(junkOffset) + 16, dataSize);
    }
    if (sampleCountOffset >= 0)
        PutU32At(static_cast<uint64_t>(sampleCountOffset),
                 rf64 ? kUnknownSize : static_cast<uint32_t>(sampleCount));
    if (rf64)
        PutU64At(static_cast<uint64_t>(junkOffset) + 24, sampleCount);
}

void TRiffWriter::SwitchToRf64() {
    rf64 = true;
    // Ids and sizes at the start: RF64, ds64; the 32-bit sizes now point to ds64.
    PutAt(chunks[0].header, "RF64", 4);
    PutAt(static_cast<uint64_t>(junkOffset), "ds64", 4);
    WriteSizes();
}

bool TRiffWriter::HoldsAudio() const {
    if (dataHeader >= 0 && dataSize > 0)
        return true;
    for (int i = 0; i < depth; ++i) {
        if (chunks[i].isData && Position() > chunks[i].header + 8)
            return true;
    }
    return false;
}

void TRiffWriter::Sync() {
    Guarded([&] { SyncNow(); });
}

void TRiffWriter::SyncNow() {
    FlushBuffer();
    WriteSizes();
    if (!file.IsCommitted() && HoldsAudio())
        file.Commit();
    syncedAt = Position();
    syncedTime = std::chrono::steady_clock::now();
    file.SyncIfDue();
}

void TRiffWriter::Close() {
    Guarded([&] {
        // The data first, while its chunk is open: a full disk then cuts the chunk to what is on it,
        // where a chunk already closed would keep a size counting what never got there.
        FlushBuffer();
        while (depth > 0)
            AscendNow();
        FlushBuffer();
        WriteSizes();
        file.Close();
    });
    Abandon();
}
