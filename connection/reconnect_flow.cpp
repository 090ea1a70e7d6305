/*
 * Runs the loss of a tunnel as a chain of attempts: begin() notes the time and makes the first one
 * at once, a worker does the blocking steps, and take() stores what came of them before it ends in
 * come_back(), another timed attempt or give_up(). Two guards hold the chain together: in_flight_
 * makes a stop wait for the worker's outcome, and generation_ makes a timer set before a stop or a
 * newer loss do nothing.
 */
#include "connection/reconnect_flow.h"

#include <algorithm>
#include <utility>

#include "base/debug_log.h"
#include "base/wake.h"
#include "connection/connection_status.h"
#include "connection/heartbeat.h"
#include "connection/session_controller.h"
#include "connection/session_requests.h"
#include "connection/tunnel_attempt.h"
#include "connection/workers.h"

struct ReconnectFlow::Result {
    SessionGrant grant;
    TunnelAttempt attempt;
};

ReconnectFlow::ReconnectFlow(SessionController& session, ConnectionStatus& status,
                             Heartbeat& heartbeat)
    : session_(session), status_(status), heartbeat_(heartbeat) {}

ReconnectFlow::~ReconnectFlow() = default;

void ReconnectFlow::begin(const std::string& name, const std::string& reason) {
    log_debug("Tunnel lost: " + name + " (" + reason + ")");
    active_ = true;
    old_tunnel_up_ = true;
    tunnel_gone_ = false;
    tried_ = 0;
    ++generation_;
    lost_at_ = session_.clock()->now();
    heartbeat_.stop();
    status_.lose();
    status_.publish_connected();
    emit session_.notified(Notice::Lost);
    attempt();
}

void ReconnectFlow::attempt() {
    if (!active_ || session_.quitting() || !status_.node()) return;
    ++tried_;
    in_flight_ = true;
    cancel_ = std::make_shared<Wake>();
    // Only the first attempt after a loss gets the lost tunnel's configuration to take down; later
    // ones pass none.
    const std::optional<std::string> old_config =
        old_tunnel_up_ ? status_.config_path() : std::nullopt;
    old_tunnel_up_ = false;
    tunnel_gone_ = true;
    session_.workers().run<Result>({
        [plane = session_.plane(), held = session_.token(), ending = status_.current_session(),
         old_config, setup = session_.tunnel(), provider_id = status_.node()->provider_id,
         clock = session_.clock(), cancel = cancel_, keep_block = status_.blocking()] {
            Result result;
            // Set before the early returns, since take() copies it into the status even when no
            // tunnel was tried.
            result.attempt.blocking = keep_block;
            if (ending && held) end_session(*plane, *held, *ending);
            take_tunnel_down(setup.tunnel, setup.wg_path, old_config);
            if (!held) return result;
            result.grant = request_session(*plane, *held, provider_id);
            if (!result.grant.session || !result.grant.session->wg_config) return result;
            result.attempt = attempt_tunnel(*plane, setup, provider_id, *result.grant.session, held,
                                            *clock, *cancel, keep_block);
            return result;
        },
        [this](Result& result) { take(result); },
        [] { return false; },
        [](Result&) {},
        [this] {
            // Without a Result take() does not run, so a waiting stop or the next attempt has to
            // be served here, or the chain would hang.
            in_flight_ = false;
            if (after_stop_) {
                std::exchange(after_stop_, {})();
            } else {
                try_again();
            }
        },
    });
}

void ReconnectFlow::take(Result& result) {
    in_flight_ = false;
    // What the attempt made is stored before the checks below, so that a stop waiting for it finds
    // the new session and configuration path to end.
    status_.set_session(std::nullopt);
    if (result.attempt.written.path) status_.set_config_path(result.attempt.written.path);
    status_.set_blocking(result.attempt.blocking);
    const bool usable = result.attempt.usable();
    if (usable) {
        status_.set_session(result.grant.session);
        tunnel_gone_ = false;
    }
    if (after_stop_ || session_.quitting()) {
        // Whoever stopped the attempts ends what this one made.
        active_ = false;
        if (after_stop_) std::exchange(after_stop_, {})();
        return;
    }
    if (!active_) return;
    // Further attempts would ask with the same refused token, so the chain ends here and the
    // account is signed out instead.
    if (!result.grant.session && result.grant.failure.kind == ConnectionFailure::Kind::Expired) {
        active_ = false;
        session_.expire_session();
        return;
    }
    if (!usable) {
        log_debug("Re-connect attempt " + std::to_string(tried_) + " failed");
        try_again();
        return;
    }
    come_back(*result.grant.session);
}

// The exit node stays the same; only the tunnel address is taken from the new session, empty when
// the grant names none.
void ReconnectFlow::come_back(const SessionRecord& granted) {
    ConnectedNode node = *status_.node();
    node.client_tunnel_ip = granted.client_tunnel_ip.value_or("");
    active_ = false;
    log_debug("Tunnel made again: " + node.provider_id);
    status_.come_up(node);
    status_.publish_connected();
    emit session_.notified(Notice::Reconnected);
    heartbeat_.start();
}

void ReconnectFlow::try_again() {
    if (!active_) return;
    if (tried_ >= ATTEMPTS) {
        give_up();
        return;
    }
    // Counted from the loss, not from the last failure: a first attempt that fails after 5 s is
    // followed 15 s later, at 20 s, and one that took 27 s is followed at once. The third failure
    // ends in give_up().
    const Clock::TimePoint due = lost_at_ + SPACING * tried_;
    const auto delay =
        std::max(Clock::Duration::zero(),
                 std::chrono::duration_cast<Clock::Duration>(due - session_.clock()->now()));
    session_.clock()->call_after(delay, &session_, [this, generation = generation_] {
        if (generation == generation_) attempt();
    });
}

void ReconnectFlow::give_up() {
    active_ = false;
    log_debug("The connection was lost: " + std::to_string(ATTEMPTS) + " attempts failed");
    session_.end_lost_connection();
}

void ReconnectFlow::stop_then(std::function<void()> then) {
    // Moving the number on disarms a timer already set. With an attempt under way, the stop is
    // kept in after_stop_ and the handshake wait is woken, so the outcome comes sooner.
    ++generation_;
    active_ = false;
    // then reads tunnel_gone() as it starts; the next connection starts afresh.
    auto run = [this, then = std::move(then)] {
        then();
        tunnel_gone_ = false;
    };
    if (in_flight_) {
        after_stop_ = std::move(run);
        cancel();
        return;
    }
    run();
}

void ReconnectFlow::cancel() {
    if (cancel_) cancel_->wake();
}
