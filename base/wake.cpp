/*
 * Sets a flag under a mutex and wakes its waiters; nothing clears it, so later waits return at
 * once.
 */
#include "base/wake.h"

void Wake::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    woken_cv_.notify_all();
}

bool Wake::woken() const {
    std::lock_guard lock(mutex_);
    return woken_;
}

bool Wake::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return woken_cv_.wait_until(lock, deadline, [this] { return woken_; });
}
