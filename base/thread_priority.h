#pragma once

// Lowers the calling thread's scheduling priority a step below normal, so that on a busy
// processor the UI thread runs before background work.
void run_below_normal_priority();
