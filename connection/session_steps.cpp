#include "app/klro_client.h"
#include "base/debug_log.h"
#include "connection/connection_steps.h"
#include "connection/failure_reason.h"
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

}  // namespace

void end_session(ControlPlane& plane, const std::string& token, const SessionRecord& session) {
    if (!session.session_id) return;
    try {
        plane.end_session(token, *session.session_id);
    } catch (const ApiError&) {
        // The control plane ends sessions that stop beating on its own.
    }
}

void bring_session_up(KLROClient& client, const std::string& provider_id,
                      const SessionRecord& session, std::function<bool()> stale,
                      std::function<void()> up) {
    const std::optional<std::string> held = client.token.get();
    const TunnelEnv tunnel = client.env.tunnel;
    const std::optional<std::string> wg_path = client.wg_path;
    const std::string dir = client.config_dir;
    SessionController& controller = client.session;
    const std::shared_ptr<ControlPlane> plane = controller.plane();
    controller.run<TunnelAttempt>({
        [=] {
            TunnelAttempt attempt;
            attempt.written =
                write_checked_tunnel_config(dir, provider_id, session.wg_config.value_or(""));
            if (!attempt.written.path) {
                log_debug(attempt.written.failure);
            } else {
                attempt.up = bring_tunnel_up(tunnel, wg_path, *attempt.written.path);
                if (attempt.up.status == TunnelUp::Ok) return attempt;
                log_debug("Tunnel up failed: " + attempt.up.reason);
            }
            if (held) end_session(*plane, *held, session);
            return attempt;
        },
        [&client, up](TunnelAttempt& attempt) {
            if (!attempt.written.path) {
                client.current_session.reset();
                client.set_main_status("Connection failed", "red");
                client.session.set_busy(false);
                return;
            }
            client.config_path = attempt.written.path;
            if (attempt.up.status != TunnelUp::Ok) {
                client.current_session.reset();
                client.show_main_failure(tunnel_failure_text(attempt.up.status),
                                         tunnel_failure_reason(attempt.up));
                client.session.set_busy(false);
                return;
            }
            up();
        },
        std::move(stale),
        [=](TunnelAttempt& attempt) {
            if (attempt.up.status != TunnelUp::Ok) return;
            take_tunnel_down(tunnel, wg_path, attempt.written.path);
            if (held) end_session(*plane, *held, session);
        },
        [&controller] {
            if (!controller.quitting) controller.set_busy(false);
        },
    });
}

void KLROClient::end_unusable_session(const SessionRecord& granted, const QString& failure) {
    session.run<bool>({
        [held = token.get(), plane = session.plane(), granted] {
            if (held) end_session(*plane, *held, granted);
            return true;
        },
        [this, failure](bool&) {
            set_main_status(failure, "red");
            session.set_busy(false);
        },
    });
}
