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
    running_ = true;
    const unsigned generation = ++generation_;
    // The loop before ends in its wait: it is no longer the current one.
    wake_nap();
    thread_ = generation;
    workers_.spawn([this, generation] { beat_until_stopped(generation); });
}

void Heartbeat::stop() {
    running_ = false;
    thread_.reset();
    wake_nap();
}

void Heartbeat::beat_now() {
    wake_nap();
}

void Heartbeat::wake_nap() {
    std::lock_guard lock(nap_mutex_);
    if (nap_) nap_->wake();
}

void Heartbeat::beat_until_stopped(unsigned generation) {
    // A loop ends once it is stopped or a newer loop has been started.
    const auto current = [this, generation] { return running_ && generation_ == generation; };
    while (current() && status_.connected()) {
        if (!beat(generation) || !current()) return;
        auto nap = std::make_shared<Wake>();
        {
            std::lock_guard lock(nap_mutex_);
            nap_ = nap;
        }
        // A stop or start between the beat and here woke the nap before; look again.
        if (!current()) return;
        clock_->sleep(PERIOD, *nap);
    }
}

bool Heartbeat::beat(unsigned generation) {
    const auto held = token_.get();
    if (!held) return true;
    try {
        const ApiReply reply = plane_()->heartbeat(*held);
        if (reply.status == 401) {
            // By the time the UI thread gets to it the user may have disconnected and connected
            // again; the 401 belongs to this loop's connection only.
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation_ == generation) emit sessionRefused();
                },
                Qt::QueuedConnection);
            return false;
        }
        tell(generation, reply.status == 200 ? BeatOutcome::Answered : BeatOutcome::Failed);
    } catch (const ApiError& error) {
        // An unreachable control plane gets the next beat.
        tell(generation,
             error.kind == ApiFailure::Untrusted ? BeatOutcome::Untrusted : BeatOutcome::Failed);
    }
    return true;
}

void Heartbeat::tell(unsigned generation, BeatOutcome outcome) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, outcome] {
            if (generation_ == generation && running_) emit beatAnswered(outcome);
        },
        Qt::QueuedConnection);
}
