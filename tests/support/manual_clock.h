#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/wake.h"

// A clock that stands still until the test moves it. Timers fire, in the order they fall due,
// when advance() passes them; sleepers on worker threads wake when their time has passed or they
// are woken. A timer of no delay runs at the event loop's next turn, as on the system clock.
class ManualClock : public Clock {
  public:
    TimePoint now() const override;
    // Moves with now(), from a fixed calendar time.
    std::chrono::system_clock::time_point wall_now() const override;
    void call_after(Duration delay, QObject* context, std::function<void()> f) override;
    void sleep(Duration delay, Wake& wake) override;

    // Moves time on by step, running on this thread every timer that falls due on the way (the
    // timers they set too, when they fall due within step).
    void advance(Duration step);
    // Moves time on by step at once, as a process that was stopped (or a machine that slept)
    // sees it: the timers that fell due meanwhile run late, at the new time, in their order.
    void jump(Duration step);
    // Timers not yet due.
    int pending() const;
    // Threads asleep on this clock now.
    int sleepers() const { return sleepers_.load(); }

  private:
    struct Timer {
        TimePoint due;
        unsigned order;
        QPointer<QObject> context;
        std::function<void()> f;
    };
    bool take_due(TimePoint until, Timer& out);

    mutable std::mutex mutex_;
    static constexpr TimePoint START = TimePoint(std::chrono::hours(1));
    TimePoint now_ = START;
    unsigned next_order_ = 0;
    std::vector<Timer> timers_;
    std::atomic<int> sleepers_{0};
};
