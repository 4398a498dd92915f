/*
 * Write loops that go on until every byte is out, answering 0 or an errno value, and a read that
 * fills a buffer from a file's start.
 */
#include <cerrno>

#include "os/file_calls.h"

namespace {

// The one loop every whole write goes through: call(done) writes on from byte done and answers
// what that one call wrote.
template <class TCall>
int WriteWhole(size_t bytes, TCall call) {
    size_t done = 0;
    while (done < bytes) {
        const int64_t n = call(done);
        // An interrupted call wrote nothing and is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno != 0 ? errno : EIO;
        // A write of zero bytes would loop for ever, so it is taken as a full device.
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int WriteAll(int fd, const void* data, size_t bytes) {
    const auto* p = static_cast<const char*>(data);
    return WriteWhole(bytes, [&](size_t done) { return WriteSome(fd, p + done, bytes - done); });
}

int WriteAllAt(int fd, const void* data, size_t bytes, uint64_t offset) {
    const auto* p = static_cast<const char*>(data);
    return WriteWhole(bytes,
                      [&](size_t done) { return WriteSomeAt(fd, p + done, bytes - done, offset + done); });
}

int WriteAllOfTwo(int fd, const void* first, size_t firstBytes, const void* second, size_t secondBytes) {
    const auto* a = static_cast<const char*>(first);
    const auto* b = static_cast<const char*>(second);
    return WriteWhole(firstBytes + secondBytes, [&](size_t done) {
        // While the first buffer is unfinished, its rest and all of the second go in one call;
        // after that, only the second's remaining bytes.
        if (done < firstBytes)
            return WriteSomeOfTwo(fd, a + done, firstBytes - done, b, secondBytes);
        return WriteSome(fd, b + (done - firstBytes), secondBytes - (done - firstBytes));
    });
}

bool ReadFileStart(const std::string& path, void* data, size_t bytes) {
    const int fd = OpenForReading(path);
    if (fd < 0)
        return false;
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < bytes) {
        const int64_t n = ReadSome(fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    CloseDescriptor(fd);
    // A file shorter than asked, say 10 bytes when 16 are wanted, gives false.
    return done == bytes;
}
