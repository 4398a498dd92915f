#include "os/stream_name.h"

// Windows hands a program no descriptors by name: every output name is a file or a device.
int StreamDescriptorOf(const std::string&) {
    return -1;
}

bool IsStreamName(const std::string&) {
    return false;
}
