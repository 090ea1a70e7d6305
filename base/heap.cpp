#include "base/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keep_heap_small() {
#if defined(__GLIBC__)
    // glibc's own starting threshold; setting it keeps it from moving.
    constexpr int LARGE_BLOCK_BYTES = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
#endif
}
