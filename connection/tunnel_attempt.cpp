#include "connection/tunnel_attempt.h"

#include "base/debug_log.h"
#include "connection/session_requests.h"

TunnelAttempt attempt_tunnel(ControlPlane& plane, const TunnelSetup& setup,
                             const std::string& provider_id, const SessionRecord& session,
                             const std::optional<std::string>& held) {
    TunnelAttempt attempt;
    attempt.written =
        write_checked_tunnel_config(setup.config_dir, provider_id, session.wg_config.value_or(""));
    if (!attempt.written.path) {
        log_debug(attempt.written.failure);
    } else {
        attempt.up = bring_tunnel_up(setup.tunnel, setup.wg_path, *attempt.written.path);
        if (attempt.up.status == TunnelUp::Ok) return attempt;
        log_debug("Tunnel up failed: " + attempt.up.reason);
    }
    if (held) end_session(plane, *held, session);
    return attempt;
}
