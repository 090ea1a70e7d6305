#include "connection/heartbeat.h"

#include "base/clock.h"
#include "base/wake.h"
#include "connection/connection_status.h"
#include "connection/token_holder.h"
#include "connection/workers.h"

Heartbeat::Heartbeat(Workers& workers, std::shared_ptr<Clock> clock,
                     std::function<std::shared_ptr<ControlPlane>()> plane, const TokenHolder& token,
                     const ConnectionStatus& status)
    : workers_(workers),
      clock_(std::move(clock)),
      plane_(std::move(plane)),
      token_(token),
      status_(status) {}

Heartbeat::~Heartbeat() {
    stop();
}

void Heartbeat::start() {
    if (wake_) wake_->wake();
    running_ = true;
    const unsigned generation = ++generation_;
    thread_ = generation;
    auto wake = std::make_shared<Wake>();
    wake_ = wake;
    workers_.spawn([this, generation, wake] { beat_until_stopped(generation, *wake); });
}

void Heartbeat::stop() {
    running_ = false;
    thread_.reset();
    if (wake_) wake_->wake();
}

void Heartbeat::beat_until_stopped(unsigned generation, Wake& wake) {
    // A loop ends once it is stopped or a newer loop has been started.
    const auto current = [this, generation] { return running_ && generation_ == generation; };
    while (current() && status_.connected()) {
        if (const auto held = token_.get()) {
            try {
                const ApiReply reply = plane_()->heartbeat(*held);
                if (reply.status == 401 && current()) {
                    // By the time the UI thread gets to it the user may have disconnected and
                    // connected again; the 401 belongs to this loop's connection only.
                    QMetaObject::invokeMethod(
                        this,
                        [this, generation] {
                            if (generation_ == generation) emit sessionRefused();
                        },
                        Qt::QueuedConnection);
                    return;
                }
            } catch (const ApiError&) {
                // An unreachable control plane gets the next beat.
            }
        }
        if (!current()) return;
        clock_->sleep(PERIOD, wake);
    }
}
