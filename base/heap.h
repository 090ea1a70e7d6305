#pragma once

// Keeps freed memory from staying resident. Large blocks (a fetched reply, a list of records)
// go straight to the system and back when freed: without this, glibc raises its threshold for
// that after the first large block is freed, and every later list refresh leaves its blocks
// behind. All threads share one heap: the workers that fetch and read the lists would otherwise
// each fill a heap of their own with the small blocks of a transfer, and keep them. Call once,
// first thing in main, before any thread starts.
void keep_heap_small();
