/*
 * Wraps one descriptor for a recording's label file and handles its creation, appending, closing
 * and removal through the platform file calls.
 */
#include "io/label_file.h"

#include <cerrno>

#include "os/file_calls.h"

int TLabelFile::Create(const std::string& path) {
    // Any open file is closed first, so calling Create again never leaks its descriptor.
    Close();
    const int f = OpenRegularTruncated(path);
    if (f < 0)
        return errno;
    fd = f;
    return 0;
}

int TLabelFile::Append(const char* text, size_t bytes) {
    if (fd < 0)
        return EBADF;
    return WriteAll(fd, text, bytes);
}

void TLabelFile::Close() {
    if (fd >= 0)
        CloseDescriptor(fd);
    fd = -1;
}

void TLabelFile::RemoveStale(const std::string& path) {
    RemoveRegularFile(path);
}
