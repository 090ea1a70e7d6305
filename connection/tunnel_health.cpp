/*
 * Judges a tunnel from successive readings. A change of the receive counter restarts the measure
 * of silence, and a tunnel whose interface is present is lost only when an old or absent
 * handshake, long silence and a sign of sending coincide.
 */
#include "connection/tunnel_health.h"

#include <algorithm>

using std::chrono::seconds;

std::optional<seconds> TunnelHealth::handshake_age(const TunnelState& state,
                                                   std::chrono::system_clock::time_point wall) {
    if (state.latest_handshake <= 0) return std::nullopt;
    const seconds at_wall = std::chrono::duration_cast<seconds>(wall.time_since_epoch());
    // A handshake stamped after now (the calendar set back) is as fresh as one can be.
    return std::max(seconds(0), at_wall - seconds(state.latest_handshake));
}

std::optional<std::string> TunnelHealth::judge(const TunnelState& state, Clock::TimePoint now,
                                               std::chrono::system_clock::time_point wall) {
    if (!state.present) return "interface gone";
    // A counter that falls counts as a change too and renews the baseline.
    if (!heard_ || state.rx_bytes != rx_) {
        heard_ = true;
        rx_ = state.rx_bytes;
        tx_ = state.tx_bytes;
        rx_since_ = now;
    }
    const auto age = handshake_age(state, wall);
    const seconds silent = std::chrono::duration_cast<seconds>(now - rx_since_);
    const bool sent = state.keepalive || state.tx_bytes > tx_;
    // With the default limits, a handshake 183 s old and 64 s of silence mean a loss if the tunnel
    // sent; an age of 180 s or a silence of 59 s does not.
    if ((age && *age <= limits_.handshake) || silent < limits_.silence || !sent)
        return std::nullopt;
    const std::string handshake =
        age ? "no handshake for " + std::to_string(age->count()) + " s" : "no handshake";
    return handshake + ", nothing received for " + std::to_string(silent.count()) + " s";
}
