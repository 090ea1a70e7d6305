/*
 * Reads a tunnel's state on a worker at intervals and turns the readings into figures or a loss.
 * start takes a new generation, reads at once and arms the timer; a tick arms the next one and
 * asks for a reading, which take judges. Both start and stop raise the generation, so timers and
 * readings of an earlier watch no longer match and are dropped.
 */
#include "connection/tunnel_watch.h"

#include "base/debug_log.h"
#include "connection/workers.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"

TunnelWatch::TunnelWatch(Workers& workers, std::shared_ptr<Clock> clock, HealthLimits limits)
    : workers_(workers), clock_(std::move(clock)), limits_(limits), health_(limits) {}

void TunnelWatch::start(const TunnelSetup& setup, const std::string& config_path) {
    setup_ = setup;
    config_path_ = config_path;
    running_ = true;
    read_failed_ = false;
    health_ = TunnelHealth(limits_);
    since_ = last_tick_ = clock_->now();
    last_tick_wall_ = clock_->wall_now();
    const unsigned generation = ++generation_;
    read_now(generation);
    schedule(generation);
}

void TunnelWatch::stop() {
    running_ = false;
    ++generation_;
}

void TunnelWatch::schedule(unsigned generation) {
    clock_->call_after(PERIOD, this, [this, generation] { tick(generation); });
}

void TunnelWatch::tick(unsigned generation) {
    if (generation != generation_) return;
    const Clock::TimePoint now = clock_->now();
    const auto wall = clock_->wall_now();
    // A monotonic clock may stand still while the machine sleeps, and then only the calendar shows
    // the gap.
    const bool gap = now - last_tick_ > RESUME_GAP || wall - last_tick_wall_ > RESUME_GAP;
    last_tick_ = now;
    last_tick_wall_ = wall;
    schedule(generation);
    if (gap) {
        log_debug("Resumed after a pause: checking the session and the tunnel");
        health_.restart();
        emit resumed();
    }
    read_now(generation);
}

void TunnelWatch::read_now(unsigned generation) {
    // A tick that finds its generation's reading still out skips its own, so slow tools do not
    // pile up threads.
    if (reading_ == generation) return;
    reading_ = generation;
    // The work holds copies of the setup and path, because start may replace the members while it
    // reads. Both arrival and drop call done_reading; otherwise reading_ would stay set and block
    // later readings of this generation.
    workers_.run<TunnelStateRead>({
        [env = setup_.tunnel, wg_path = setup_.wg_path, path = config_path_] {
            return read_tunnel_state(env, wg_path, path);
        },
        [this, generation](TunnelStateRead& read) {
            done_reading(generation);
            take(read, generation);
        },
        [this, generation] { return generation != generation_; },
        [](TunnelStateRead&) {},
        [this, generation] { done_reading(generation); },
    });
}

void TunnelWatch::done_reading(unsigned generation) {
    // A late reading of an older generation must not clear the mark of a newer one.
    if (reading_ == generation) reading_.reset();
}

void TunnelWatch::take(const TunnelStateRead& read, unsigned generation) {
    if (generation != generation_) return;
    if (!read.state) {
        if (!read_failed_) log_debug("Tunnel state not read: " + read.failure);
        read_failed_ = true;
        return;
    }
    read_failed_ = false;
    const Clock::TimePoint now = clock_->now();
    const auto wall = clock_->wall_now();
    if (const auto reason = health_.judge(*read.state, now, wall)) {
        // Stopping first lets a slot of lost call start without its new watch being ended here.
        stop();
        emit lost(tunnel_name(config_path_), *reason);
        return;
    }
    emit figuresRead({std::chrono::duration_cast<std::chrono::seconds>(now - since_),
                      read.state->rx_bytes, read.state->tx_bytes,
                      TunnelHealth::handshake_age(*read.state, wall)});
}
