#pragma once

class KLROClient;

// Benchmark runs set KOLRA_BENCH_REFRESH_MS. The client then reports its first painted frame on
// stderr and, when the value is a whole number of milliseconds from 1 to 15000, reloads the
// exit-node list at that period instead of every 15 s. Without the variable nothing changes.
void apply_bench_hook(KLROClient& client);
