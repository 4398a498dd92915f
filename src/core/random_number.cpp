#include "core/random_number.h"

#include <mutex>
#include <random>

uint32_t RandomNumber() {
    // One source for the process; opening it per call would cost a file for each.
    static std::mutex lock;
    static std::random_device source;
    const std::lock_guard<std::mutex> guard(lock);
    return static_cast<uint32_t>(source());
}
