/*
 * Holds a time that stands still and a list of timers, both guarded by one mutex. Code under test
 * reads now(), queues callbacks with call_after() or blocks in sleep(), while the test calls
 * advance() or jump(), which run the due callbacks on the calling thread.
 */
#include "manual_clock.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <thread>

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
    // 2026-12-21 12:00:00 UTC at the start.
    const std::chrono::system_clock::time_point start{std::chrono::seconds(1797854400)};
    return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(now() - START);
}

void ManualClock::call_after(Duration delay, QObject* context, std::function<void()> f) {
    if (delay <= Duration::zero()) {
        QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
        return;
    }
    std::lock_guard lock(mutex_);
    timers_.push_back({now_ + delay, next_order_++, context, std::move(f)});
}

void ManualClock::sleep(Duration delay, Wake& wake) {
    ++sleepers_;
    const TimePoint until = now() + delay;
    // Real time passes in small steps while the test moves this clock.
    while (now() < until &&
           !wake.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(2))) {
    }
    --sleepers_;
}

bool ManualClock::take_due(TimePoint until, Timer& out) {
    std::lock_guard lock(mutex_);
    const auto first =
        std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            // The order number settles equal due times: of two timers due at the same moment, the
            // one set first runs first.
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
    if (first == timers_.end() || first->due > until) return false;
    out = std::move(*first);
    timers_.erase(first);
    // After jump() the time is already past due, and max keeps it from running backwards.
    now_ = std::max(now_, out.due);
    return true;
}

void ManualClock::advance(Duration step) {
    const TimePoint until = now() + step;
    Timer due;
    while (take_due(until, due)) {
        // The mutex is free here, so a callback may set timers. In advance(10 s), a timer due at 3
        // s that sets one of 4 s gets that run too, at 7 s. A timer whose context object has died
        // is dropped.
        if (due.context) due.f();
    }
    std::lock_guard lock(mutex_);
    now_ = until;
}

void ManualClock::jump(Duration step) {
    {
        std::lock_guard lock(mutex_);
        now_ += step;
    }
    advance(Duration::zero());
}

int ManualClock::pending() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(timers_.size());
}
