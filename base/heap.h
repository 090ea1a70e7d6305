#pragma once

// Keeps freed memory from staying resident. Large blocks (a fetched reply, a list of records)
// go straight to the system and back when freed: without this, glibc raises its threshold for
// that after the first large block is freed, and every later list refresh leaves its blocks
// behind. Worker threads share the one heap: each would otherwise get a heap of its own that
// keeps what the thread freed. Call once, first thing in main.
void keep_heap_small();
