#include "base/debug_log.h"
#include "connection/connection_flows.h"
#include "connection/connection_steps.h"
#include "connection/failure_reason.h"
#include "connection/session_controller.h"
#include "tunnel/checked_config_write.h"
#include "tunnel/wg_tools.h"

namespace {

const char* tunnel_failure_text(TunnelUp status) {
    return status == TunnelUp::NoTool ? "WireGuard not found" : "Tunnel failed to start";
}

// What checking and writing the configuration and starting the tunnel came to.
struct TunnelAttempt {
    CheckedConfigWrite written;  // no path when the configuration was refused or not written
    TunnelUpResult up{TunnelUp::Failed, {}};
};

// Checks and writes the configuration and brings its tunnel up; a session that does not come
// up is ended with held. Blocks; for worker threads.
TunnelAttempt attempt_tunnel(ControlPlane& plane, const ConnectionSetup& setup,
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

}  // namespace

void ConnectionFlows::end_action() {
    if (!session_.quitting) session_.set_busy(false);
}

void end_session(ControlPlane& plane, const std::string& token, const SessionRecord& session) {
    if (!session.session_id) return;
    try {
        plane.end_session(token, *session.session_id);
    } catch (const ApiError&) {
        // The control plane ends sessions that stop beating on its own.
    }
}

void end_all_sessions(ControlPlane& plane, const std::optional<std::string>& token) {
    if (!token) return;
    try {
        plane.end_all_sessions(*token);
    } catch (const ApiError&) {
        // Sign-out and quit go on whether or not the control plane heard it.
    }
}

// Checks session's configuration, writes it as "{tunnel name}.conf" and brings its tunnel up on a
// worker thread, then calls up on the UI thread. When the configuration is refused, cannot be
// written or the tunnel does not come up, the failure goes on the status line instead, the
// granted session is ended and forgotten, and the action is over. A result that has become stale
// by the time it arrives takes the tunnel down again and ends the session.
void ConnectionFlows::bring_session_up(const std::string& provider_id, const SessionRecord& granted,
                                       Stale stale, std::function<void()> up) {
    const std::optional<std::string> held = session_.token.get();
    const ConnectionSetup now = setup();
    const std::shared_ptr<ControlPlane> plane = session_.plane();
    session_.run<TunnelAttempt>({
        [=] { return attempt_tunnel(*plane, now, provider_id, granted, held); },
        [this, up](TunnelAttempt& attempt) {
            if (!attempt.written.path) {
                session_.current_session.reset();
                emit statusChanged("Connection failed", "red");
                end_action();
                return;
            }
            session_.config_path = attempt.written.path;
            if (attempt.up.status != TunnelUp::Ok) {
                session_.current_session.reset();
                emit failureShown(tunnel_failure_text(attempt.up.status),
                                  tunnel_failure_reason(attempt.up));
                end_action();
                return;
            }
            up();
        },
        std::move(stale),
        [=](TunnelAttempt& attempt) {
            if (attempt.up.status != TunnelUp::Ok) return;
            take_tunnel_down(now.tunnel, now.wg_path, attempt.written.path);
            if (held) end_session(*plane, *held, granted);
        },
        [this] { end_action(); },
    });
}

void ConnectionFlows::end_unusable_session(const SessionRecord& granted, const QString& failure) {
    session_.run<bool>({
        [held = session_.token.get(), plane = session_.plane(), granted] {
            if (held) end_session(*plane, *held, granted);
            return true;
        },
        [this, failure](bool&) {
            emit statusChanged(failure, "red");
            end_action();
        },
    });
}
