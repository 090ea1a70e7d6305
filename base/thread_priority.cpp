#include "base/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A nice value above the process's: the thread still runs whenever a processor is free.
constexpr int NICE_STEP = 4;

}  // namespace

void run_below_normal_priority() {
    // On Linux a thread is its own scheduling entity, named by its thread id.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) setpriority(PRIO_PROCESS, thread, nice + NICE_STEP);
}
