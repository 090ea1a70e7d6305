/*
 * Lowers the calling thread through its pseudo handle, which needs no closing.
 */
#include <windows.h>

#include "base/thread_priority.h"

void run_below_normal_priority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}
