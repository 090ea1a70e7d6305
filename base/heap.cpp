#include "base/heap.h"

// Any C library header tells which C library this is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keep_heap_small() {
#if defined(__GLIBC__)
    // glibc's own starting threshold; setting it keeps it from moving.
    constexpr int LARGE_BLOCK_BYTES = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
    mallopt(M_ARENA_MAX, 1);
#endif
}
