/*
 * Runs a callback once a window has painted for the first time, using an event filter that removes
 * itself. The other two functions build on after_first_frame: one adds a deadline, the other
 * prints the clock.
 */
#include "app/first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// Watches the window for its first paint event.
class FirstFrameWatch : public QObject {
  public:
    // The window is the parent, so the watch and its pending timer go when the window does.
    FirstFrameWatch(QWidget* window, std::function<void()> then)
        : QObject(window), then_(std::move(then)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // Removed at once, so a second paint before the timer fires cannot queue the callback
            // again.
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                then_();
                deleteLater();
            });
        }
        // The paint event must still reach the window.
        return false;
    }

  private:
    std::function<void()> then_;
};

}  // namespace

void after_first_frame(QWidget* window, std::function<void()> then) {
    window->installEventFilter(new FirstFrameWatch(window, std::move(then)));
}

void after_first_frame_or_timeout(QWidget* window, int at_latest_ms, std::function<void()> then) {
    auto once = std::make_shared<std::function<void()>>(std::move(then));
    const auto run_once = [once] {
        // Emptied before it is called, so whichever of frame and deadline comes second finds
        // nothing, even if the callback runs an event loop of its own.
        if (*once) std::exchange(*once, {})();
    };
    after_first_frame(window, run_once);
    QTimer::singleShot(at_latest_ms, window, run_once);
}

void report_first_frame(QWidget* window) {
    after_first_frame(window, [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
        std::fprintf(stderr, "first-frame %lld\n", static_cast<long long>(ns));
        std::fflush(stderr);
    });
}
