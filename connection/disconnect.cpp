/*
 * Ends a connection or signs the account out. Both actions refuse to start while the session is
 * busy and stay busy until end_action, and the slow calls run on a worker with its own copies of
 * token and session record. disconnect_then takes a continuation, so that sign-out can follow the
 * teardown as part of the same action.
 */
#include "connection/connection_flows.h"
#include "connection/connection_steps.h"
#include "connection/session_controller.h"
#include "controlplane/control_plane.h"
#include "tunnel/wg_tools.h"

void ConnectionFlows::disconnect() {
    if (session_.busy()) return;
    session_.set_busy(true);
    disconnect_then([this] { end_action(); });
}

// Ends the session and takes the tunnel down on a worker thread; then updates the tray, reloads
// the list and shows the disconnected state before calling then.
void ConnectionFlows::disconnect_then(std::function<void()> then) {
    stop_heartbeat();
    const std::optional<std::string> held = session_.token.get();
    const std::optional<SessionRecord> ending = session_.current_session;
    const ConnectionSetup now = setup();
    session_.run<bool>({
        [held, ending, plane = session_.plane(), tunnel = now.tunnel, wg = now.wg_path,
         conf = session_.config_path] {
            // The control plane is told before the tunnel goes down; without a token or a session
            // record, only the tunnel is taken down.
            if (ending && held) end_session(*plane, *held, *ending);
            take_tunnel_down(tunnel, wg, conf);
            return true;
        },
        [this, then = std::move(then)](bool&) {
            session_.connected = false;
            session_.current_session.reset();
            emit trayChanged();
            emit notified("VPN Disconnected");
            reload_list([this, then] {
                session_.selected_idx.reset();
                emit disconnectedShown();
                then();
            });
        },
    });
}

void ConnectionFlows::logout() {
    if (session_.busy()) return;
    session_.set_busy(true);
    const auto sign_out = [this] {
        session_.run<bool>({
            [held = session_.token.get(), plane = session_.plane()] {
                end_all_sessions(*plane, held);
                return true;
            },
            [this](bool&) {
                // The token is dropped only now, because the worker needed its copy to end the
                // account's sessions.
                session_.token.set(std::nullopt);
                end_action();
                emit signedOut();
            },
        });
    };
    if (session_.connected) {
        disconnect_then(sign_out);
    } else {
        sign_out();
    }
}
