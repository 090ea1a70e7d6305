/*
 * Takes a session from its WireGuard configuration to a tunnel with a completed handshake, or
 * undoes what was begun. attempt_tunnel writes the configuration; bring_up then makes the block
 * where one is wanted, starts the tunnel and polls for the handshake, and the steps record their
 * outcomes in one TunnelAttempt. Without a handshake, control reaches the end of attempt_tunnel,
 * which ends the session if a token is held and lifts a block that this attempt made.
 */
#include "connection/tunnel_attempt.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/wake.h"
#include "connection/session_requests.h"
#include "tunnel/default_route_split.h"
#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_config_check.h"

namespace {

constexpr std::chrono::milliseconds HANDSHAKE_POLL{250};

// WireGuard for Windows blocks untunnelled traffic while the one peer routes a /0; without the
// kill switch the /0 routes go as their /1 halves, which leave that block off.
std::string config_for(const TunnelSetup& setup, const std::string& config) {
    const bool windows = setup.wg_path && is_service_manager(*setup.wg_path);
    // A refused configuration is passed on unsplit, so that write_checked_tunnel_config judges the
    // text as it came.
    if (!windows || setup.kill_switch || wg_config_refusal(config)) return config;
    return split_default_routes(config);
}

// Reads the tunnel's state until its first handshake, the interface's end, the deadline or a
// cancel.
void await_first_handshake(const TunnelSetup& setup, const std::string& path, Clock& clock,
                           Wake& cancel, TunnelAttempt& attempt) {
    const Clock::TimePoint deadline = clock.now() + FIRST_HANDSHAKE_WAIT;
    while (true) {
        const TunnelStateRead read = read_tunnel_state(setup.tunnel, setup.wg_path, path);
        // Overwritten by each reading, so the line logged after a failed wait gives the reason of
        // the last one.
        attempt.read_failure = read.failure;
        if (read.state && read.state->latest_handshake > 0) {
            attempt.answered = true;
            return;
        }
        // Tested after the reading, so the state is read at least once even when cancel is already
        // woken. A failed read carries no state and leads to another poll; only a state that
        // reports the interface absent ends the wait early.
        if ((read.state && !read.state->present) || cancel.woken() || clock.now() >= deadline)
            return;
        clock.sleep(HANDSHAKE_POLL, cancel);
    }
}

// Brings the written tunnel up behind the block, then waits for its first handshake.
void bring_up(const TunnelSetup& setup, const std::string& path, Clock& clock, Wake& cancel,
              TunnelAttempt& attempt) {
    // The block comes before the tunnel, so that a failure to make it ends the attempt before
    // bring_tunnel_up is called.
    if (setup.kill_switch && kill_switch_blocks_here(setup)) {
        attempt.block_failure = make_kill_switch(setup.tunnel, setup.plane_hosts, path);
        if (attempt.block_failure) {
            log_debug("Kill switch not made: " + *attempt.block_failure);
            take_tunnel_down(setup.tunnel, std::nullopt, path);
            return;
        }
        attempt.blocking = true;
    }
    attempt.up = bring_tunnel_up(setup.tunnel, setup.wg_path, path);
    if (attempt.up.status != TunnelUp::Ok) {
        log_debug("Tunnel up failed: " + attempt.up.reason);
        return;
    }
    await_first_handshake(setup, path, clock, cancel, attempt);
    if (attempt.answered) return;
    log_debug("No handshake with the exit node of " + tunnel_name(path) +
              (attempt.read_failure.empty() ? "" : " (" + attempt.read_failure + ")"));
    take_tunnel_down(setup.tunnel, setup.wg_path, path);
}

}  // namespace

TunnelAttempt attempt_tunnel(ControlPlane& plane, const TunnelSetup& setup,
                             const std::string& provider_id, const SessionRecord& session,
                             const std::optional<std::string>& held, Clock& clock, Wake& cancel,
                             bool keep_block) {
    TunnelAttempt attempt;
    // Starting from keep_block reports an earlier block as standing even when no configuration is
    // written and bring_up does not run.
    attempt.blocking = keep_block;
    attempt.written = write_checked_tunnel_config(
        setup.config_dir, provider_id, config_for(setup, session.wg_config.value_or("")));
    if (!attempt.written.path) {
        log_debug(attempt.written.failure);
    } else {
        bring_up(setup, *attempt.written.path, clock, cancel, attempt);
        if (attempt.usable()) return attempt;
    }
    if (held) end_session(plane, *held, session);
    // blocking without keep_block can only have been set by bring_up, so the block belongs to this
    // attempt.
    if (attempt.blocking && !keep_block) attempt.blocking = apply_kill_switch(setup, false, {});
    return attempt;
}

bool kill_switch_blocks_here(const TunnelSetup& setup) {
    return setup.wg_path && !setup.tunnel.is_windows && !is_service_manager(*setup.wg_path);
}

bool apply_kill_switch(const TunnelSetup& setup, bool on,
                       const std::optional<std::string>& config_path) {
    if (on) {
        const auto failure = make_kill_switch(setup.tunnel, setup.plane_hosts, config_path);
        if (failure) log_debug("Kill switch not made: " + *failure);
        return !failure;
    }
    const auto failure = lift_kill_switch(setup.tunnel);
    if (failure) log_debug("Kill switch not lifted: " + *failure);
    return false;
}
