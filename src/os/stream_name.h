// Names of descriptors the program already has open (/dev/stdout, /dev/fd/3): an output that is
// written through that very descriptor, never resolved to the file behind it.
#pragma once

#include <string>

// The descriptor a stream name stands for, or -1 when the name is no stream name.
int StreamDescriptorOf(const std::string& name);
// True for /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N.
bool IsStreamName(const std::string& name);
