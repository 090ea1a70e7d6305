/*
 * Implements Clock with the standard clocks for reading time, Qt timers for delayed calls and a
 * Wake for sleeps that can be cut short.
 */
#include "base/clock.h"

#include "base/wake.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace {

class SystemClock : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override {
        return std::chrono::system_clock::now();
    }

    void call_after(Duration delay, QObject* context, std::function<void()> f) override {
        const int ms = static_cast<int>(delay.count());
        if (QThread::currentThread() == context->thread()) {
            QTimer::singleShot(ms, context, std::move(f));
            return;
        }
        // A timer needs the event loop of the thread it starts in, so the start is queued to
        // context's thread, and the delay counts from when that runs. Both stages are bound to
        // context, whose destruction drops f.
        QMetaObject::invokeMethod(
            context,
            [context, ms, f = std::move(f)]() mutable {
                QTimer::singleShot(ms, context, std::move(f));
            },
            Qt::QueuedConnection);
    }

    void sleep(Duration delay, Wake& wake) override { wake.wait_until(now() + delay); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
