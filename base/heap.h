#pragma once

// Keeps freed memory from staying resident: large blocks (a fetched reply, a list of records)
// go straight to the system and back when freed. Without this, glibc raises its threshold for
// that after the first large block is freed, and every later list refresh leaves its blocks
// behind in the heaps of the threads that used them. Call once, first thing in main.
void keep_heap_small();
