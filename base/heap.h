#pragma once

// Large blocks (a fetched reply, a list of records) go straight to the system and back when
// freed. Without this, glibc raises its threshold for that after the first large block is
// freed, and every later list refresh leaves its blocks in the heaps of the worker threads that
// fetched it, so resident memory grows with the refreshes. Call once, first thing in main.
void keep_large_blocks_apart();
