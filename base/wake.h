#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Ends a sleep on the clock (Clock::sleep) early. Once woken it stays woken.
class Wake {
  public:
    void wake();
    bool woken() const;
    // Waits until woken or until deadline on the steady clock; true when woken.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

  private:
    mutable std::mutex mutex_;
    std::condition_variable woken_cv_;
    bool woken_ = false;
};
