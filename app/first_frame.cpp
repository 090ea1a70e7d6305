#include "app/first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

// Watches the window for its first paint event. The window's children paint and the frame is
// flushed to the screen in the same pass, so the reading is taken at the next turn of the event
// loop.
class FirstFrameWatch : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
                std::fprintf(stderr, "first-frame %lld\n", static_cast<long long>(ns));
                std::fflush(stderr);
                deleteLater();
            });
        }
        return false;
    }
};

}  // namespace

void report_first_frame(QWidget* window) {
    window->installEventFilter(new FirstFrameWatch(window));
}
