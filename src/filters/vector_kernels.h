// Hot sample loops are built twice on x86-64, for AVX2 and for the baseline, and the one the
// processor can run is picked when the program loads; elsewhere they are built once.
#pragma once

// Sanitizers instrument the resolver that picks the version, and it runs before they start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QW_VECTOR_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QW_VECTOR_KERNEL
#endif
