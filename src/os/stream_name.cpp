/*
 * Turns names of descriptors already open into their numbers: stdout and stderr by name, /dev/fd/N
 * and /proc/self/fd/N by their digits.
 */
#include "os/stream_name.h"

#include <unistd.h>

#include <cstring>

int StreamDescriptorOf(const std::string& name) {
    if (name == "/dev/stdout")
        return STDOUT_FILENO;
    if (name == "/dev/stderr")
        return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = std::strlen(prefix);
        // Nine digits at most keep the number within an int; a bare prefix such as "/dev/fd/"
        // matches nothing.
        if (name.compare(0, length, prefix) != 0 || name.size() == length || name.size() > length + 9)
            continue;
        int fd = 0;
        for (size_t i = length; i < name.size(); ++i) {
            // A non-digit, as in /dev/fd/3a, gives -1 at once; the other prefix is not tried.
            if (name[i] < '0' || name[i] > '9')
                return -1;
            fd = fd * 10 + (name[i] - '0');
        }
        return fd;
    }
    return -1;
}

bool IsStreamName(const std::string& name) {
    return StreamDescriptorOf(name) >= 0;
}
