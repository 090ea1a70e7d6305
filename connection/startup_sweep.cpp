/*
 * Runs one sweep at a time, on a worker or inline, and holds the callbacks queued meanwhile until
 * the worker's result has come back.
 */
#include "connection/startup_sweep.h"

#include <exception>
#include <string>
#include <utility>

#include "base/debug_log.h"
#include "connection/workers.h"

void StartupSweep::start(std::function<void()> sweep) {
    if (running_) return;
    if (!runs_on_a_worker()) return sweep();
    running_ = true;
    workers_.run<bool>({
        [sweep = std::move(sweep)] {
            // A failure ends the sweep, never an action that runs beside it.
            try {
                sweep();
            } catch (const std::exception& failure) {
                log_error(std::string("Start-up sweep failed: ") + failure.what());
            }
            return true;
        },
        [this](bool&) { finish(); },
    });
}

void StartupSweep::when_over(std::function<void()> then) {
    if (!running_) return then();
    waiting_.push_back(std::move(then));
}

void StartupSweep::finish() {
    running_ = false;
    // The queue is emptied and running_ cleared before the first callback runs, so a callback that
    // calls when_over runs its argument at once instead of growing the vector being walked.
    for (const auto& then : std::exchange(waiting_, {})) then();
}
