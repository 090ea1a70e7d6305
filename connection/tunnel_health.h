#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "tunnel/tunnel_state.h"

// When a tunnel counts as lost although its interface is there: no handshake newer than
// handshake (WireGuard's keys are unusable after 180 s) and nothing received for silence,
// although the tunnel sent (its keepalives).
struct HealthLimits {
    std::chrono::seconds handshake{180};
    std::chrono::seconds silence{60};
};

// Judges a tunnel from its readings: lost when its interface is gone, or when it has gone
// silent as HealthLimits says. Silence counts from the first reading after restart().
class TunnelHealth {
  public:
    explicit TunnelHealth(HealthLimits limits = {}) : limits_(limits) {}

    // Starts anew (a new tunnel, a resume from suspend): nothing heard is held against it.
    void restart() { heard_ = false; }
    // One reading, at now on the monotonic clock and wall on the calendar; why the tunnel is
    // lost, or nothing.
    std::optional<std::string> judge(const TunnelState& state, Clock::TimePoint now,
                                     std::chrono::system_clock::time_point wall);

    // The age of the newest handshake at wall; none without one.
    static std::optional<std::chrono::seconds> handshake_age(
        const TunnelState& state, std::chrono::system_clock::time_point wall);

  private:
    HealthLimits limits_;
    bool heard_ = false;
    std::uint64_t rx_ = 0;       // bytes received at the last change
    std::uint64_t tx_ = 0;       // bytes sent then
    Clock::TimePoint rx_since_;  // when rx_ was first read
};
