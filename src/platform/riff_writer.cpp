/*
 * Writes a RIFF file through a buffer of caller-chosen size. Open allocates the buffer and
 * truncates the file. CreateRiff and CreateChunk push headers onto a fixed stack of chunks, Write
 * appends payload, and Ascend closes the innermost chunk by patching its size in place. Bytes
 * already flushed are patched with pwrite, and bytes still in the buffer are patched in memory, so
 * a header can be fixed wherever it sits. Sync, run from Write, stores interim sizes for every
 * open chunk. When the data outgrows the 32-bit fields, the reserved JUNK chunk becomes ds64 and
 * the file becomes RF64.
 */
#include "platform/riff_writer.h"

#ifdef _WIN32
#include "platform/posix_file_win.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "encoders/write_error.h"

namespace {

// Value of a 32-bit size field in an RF64 file; the real size is then kept in ds64.
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

}  // namespace

TRiffWriter::~TRiffWriter() {
    // Drops the file as written so far without patching any sizes; only Close finishes the
    // headers.
    Abandon();
}

bool TRiffWriter::Open(const std::string& name, size_t bytes) {
    Abandon();
    // nothrow, so a buffer that cannot be had makes Open return false instead of throwing. A size
    // of zero still works: every Append then goes straight to the file.
    buffer.reset(new (std::nothrow) uint8_t[bytes]);
    if (!buffer)
        return false;
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        buffer.reset();
        return false;
    }
    fileName = name;
    bufferBytes = bytes;
    buffered = 0;
    flushed = 0;
    depth = 0;
    // -1 marks the JUNK placeholder, the sample count field and the data chunk as not yet written.
    junkOffset = -1;
    sampleCountOffset = -1;
    sampleCount = 0;
    rf64 = false;
    dataHeader = -1;
    dataSize = 0;
    syncedAt = 0;
    syncedTime = std::chrono::steady_clock::now();
    durableTime = syncedTime;
    return true;
}

void TRiffWriter::Abandon() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    depth = 0;
    buffered = 0;
    buffer.reset();
}

void TRiffWriter::Fail(int err) {
    // Closes and drops everything before reporting, so no later call writes to the half-failed
    // file.
    Abandon();
    ThrowWriteError(fileName, err);
}

void TRiffWriter::FlushBuffer() {
    size_t done = 0;
    while (done < buffered) {
        const ssize_t n = ::write(fd, buffer.get() + done, buffered - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would loop forever, so it is treated as a full disk.
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    flushed += buffered;
    buffered = 0;
}

void TRiffWriter::PutAt(uint64_t offset, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    // The part still in the buffer is patched there, the rest goes to the file in place.
    while (bytes > 0 && offset + bytes > flushed) {
        // Works byte by byte from the end. With flushed 100, offset 98 and 4 bytes, bytes 101 and
        // 100 go to buffer[1] and buffer[0], and bytes 98 to 99 are left for pwrite.
        const uint64_t at = offset + bytes - 1;
        buffer[at - flushed] = p[bytes - 1];
        --bytes;
    }
    size_t done = 0;
    while (done < bytes) {
        // pwrite leaves the file position alone, so the next flush of the buffer still appends at
        // the end.
        const ssize_t n =
            ::pwrite(fd, p + done, bytes - done, static_cast<off_t>(offset + static_cast<uint64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
}

// Little-endian, as RIFF sizes are: 0x12345678 is stored as 78 56 34 12.
void TRiffWriter::PutU32At(uint64_t offset, uint32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    PutAt(offset, bytes, 4);
}

void TRiffWriter::PutU64At(uint64_t offset, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    PutAt(offset, bytes, 8);
}

void TRiffWriter::Append(const void* data, size_t bytes) {
    if (fd < 0 || bytes == 0)
        return;
    // Checked before the bytes go in, so the switch happens while the headers can still be
    // patched. Only a file started with CreateRiff has the JUNK room that the switch needs.
    if (!rf64 && junkOffset >= 0 && (Position() + bytes - 8 > sizeLimit || sampleCount > sizeLimit))
        SwitchToRf64();
    const auto* p = static_cast<const uint8_t*>(data);
    if (buffered + bytes > bufferBytes)
        FlushBuffer();
    if (bytes >= bufferBytes) {
        // Larger than the buffer: straight to the file.
        size_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::write(fd, p + done, bytes - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail(n < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(n);
        }
        flushed += bytes;
        return;
    }
    std::memcpy(buffer.get() + buffered, p, bytes);
    buffered += bytes;
}

void TRiffWriter::CreateRiff(const char formType[4]) {
    // The place of a ds64 chunk, in case the file grows past the 32-bit sizes (EBU Tech 3306).
    uint8_t header[12 + 8 + kDs64Bytes] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 'J', 'U', 'N', 'K'};
    std::memcpy(header + 8, formType, 4);
    // Only the low byte of the JUNK size is set, so kDs64Bytes has to stay below 256. The reserved
    // bytes stay zero until they are used.
    header[16] = kDs64Bytes;
    // The outer chunk sits at chunks[0], which SwitchToRf64 and WriteSizes rely on. The JUNK
    // header follows the 12-byte RIFF header.
    chunks[depth++] = TChunk{Position(), false};
    junkOffset = static_cast<int64_t>(Position() + 12);
    Append(header, sizeof header);
}

void TRiffWriter::CreateChunk(const char id[4]) {
    // When the stack is full, no header is written at all.
    if (fd < 0 || depth == static_cast<int>(std::size(chunks)))
        return;
    uint8_t header[8] = {};
    std::memcpy(header, id, 4);
    // Only the "data" chunk is marked, because in RF64 only it and the outer chunk get 64-bit
    // sizes in ds64.
    chunks[depth++] = TChunk{Position(), std::memcmp(id, "data", 4) == 0};
    Append(header, sizeof header);
}

void TRiffWriter::Write(const void* data, size_t bytes) {
    Append(data, bytes);
    if (fd < 0)
        return;
    // A sync patches every open size, so this limits how much of a cut-off file lies beyond what
    // its headers cover.
    if (Position() - syncedAt >= syncBytes ||
        std::chrono::steady_clock::now() - syncedTime >= std::chrono::milliseconds(250)) {
        Sync();
    }
}

void TRiffWriter::MarkSampleCountField() {
    // The field is taken to be the four bytes just appended, such as the count in a fact chunk.
    // WriteSizes later fills in sampleCount there.
    if (fd >= 0 && Position() >= 4)
        sampleCountOffset = static_cast<int64_t>(Position() - 4);
}

void TRiffWriter::Ascend() {
    if (fd < 0 || depth == 0)
        return;
    const TChunk chunk = chunks[depth - 1];
    // The size excludes the 8-byte header and the pad. A chunk whose header is at 44 and which
    // ends at 1045 has size 993; it gets one zero pad byte and keeps 993 in its field.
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
        // ds64 holds the RIFF size at +8 and the data size at +16 from the JUNK id. The outer size
        // is the whole file less 8.
        PutU64At(static_cast<uint64_t>(junkOffset) + 8 + (outer ? 0 : 8), outer ? Position() - 8 : size);
    } else {
        PutU32At(chunk.header + 4, static_cast<uint32_t>(outer ? Position() - 8 : size));
    }
    --depth;
}

void TRiffWriter::WriteSizes() {
    // Still-open chunks get interim sizes, so a file cut off after a sync can still be read up to
    // that point.
    for (int i = 0; i < depth; ++i) {
        const TChunk& chunk = chunks[i];
        const uint64_t size = Position() - chunk.header - 8;
        const bool big = i == 0 || chunk.isData;
        PutU32At(chunk.header + 4, rf64 && big ? kUnknownSize : static_cast<uint32_t>(size));
        if (rf64 && big)
            PutU64At(static_cast<uint64_t>(junkOffset) + 8 + (i == 0 ? 0 : 8), size);
    }
    // A data chunk that Ascend has already closed is off the stack, so its RF64 sizes are set
    // again from the saved values.
    if (rf64 && dataHeader >= 0) {
        PutU32At(static_cast<uint64_t>(dataHeader) + 4, kUnknownSize);
        PutU64At(static_cast<uint64_t>(junkOffset) + 16, dataSize);
    }
    if (sampleCountOffset >= 0)
        PutU32At(static_cast<uint64_t>(sampleCountOffset),
                 rf64 ? kUnknownSize : static_cast<uint32_t>(sampleCount));
    // The 64-bit sample count sits in ds64 at +24.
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

void TRiffWriter::Sync() {
    if (fd < 0)
        return;
    FlushBuffer();
    WriteSizes();
    syncedAt = Position();
    syncedTime = std::chrono::steady_clock::now();
    // Once a second the file also goes to the disk, so a power cut loses no more than that.
    if (syncedTime - durableTime >= std::chrono::seconds(1)) {
        durableTime = syncedTime;
        // Errors meaning the file cannot be synced (EINVAL, EROFS), or an interrupted call, are
        // not treated as failures; anything else is.
        if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR)
            Fail(errno);
    }
}

void TRiffWriter::Close() {
    if (fd < 0)
        return;
    while (depth > 0)
        Ascend();
    FlushBuffer();
    WriteSizes();
    const int result = ::close(fd);
    // errno is kept before Abandon, whose calls could change it. fd is cleared first so that
    // Abandon does not close it a second time.
    const int err = errno;
    fd = -1;
    Abandon();
    // EINTR from close is not reported as an error.
    if (result != 0 && err != EINTR)
        ThrowWriteError(fileName, err);
}
