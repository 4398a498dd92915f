/*
 * Counts calls to the global operator new while a flag is raised, by replacing operator new and
 * both forms of operator delete with wrappers over malloc and free; StartCountingAllocations
 * zeroes the count and then raises the flag, and StopCountingAllocations lowers it and returns the
 * total.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
}  // namespace

void StartCountingAllocations() {
    // The count is zeroed before the flag is raised, so nothing from an earlier run is added to
    // the new total.
    allocations = 0;
    countAllocations = true;
}

long StopCountingAllocations() {
    countAllocations = false;
    return allocations.load();
}

// These replace the global allocation functions, so malloc and free are their true pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (countAllocations.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes is given one byte, so it still returns a distinct non-null pointer
    // as operator new must.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
