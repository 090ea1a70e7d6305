#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class Wake;

// Time as the client reads it: the heartbeat's and the list refresh's periods, the start-up
// timers and the delays of links and auto-connect all wait on it. Tests replace it with a clock
// they move by hand.
class Clock {
  public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic time.
    virtual TimePoint now() const = 0;
    // The calendar time, which WireGuard's handshake times and the usage days are told in.
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
    // Runs f on context's thread once delay has passed (at the next turn of its event loop for
    // no delay); nothing when context is destroyed first. Callable from any thread.
    virtual void call_after(Duration delay, QObject* context, std::function<void()> f) = 0;
    // Blocks the calling thread until delay has passed or wake is woken.
    virtual void sleep(Duration delay, Wake& wake) = 0;
};

// The machine's steady clock and the event loop's timers.
std::shared_ptr<Clock> system_clock();
