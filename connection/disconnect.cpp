#include "app/klro_client.h"
#include "connection/connection_steps.h"
#include "controlplane/control_plane.h"
#include "tunnel/wg_tools.h"

void KLROClient::disconnect() {
    if (session.busy()) return;
    session.set_busy(true);
    disconnect_then([this] { session.set_busy(false); });
}

// Ends the session and takes the tunnel down on a worker thread; then updates the tray, reloads
// the list and shows the disconnected state before calling then.
void KLROClient::disconnect_then(std::function<void()> then) {
    stop_heartbeat();
    const std::optional<std::string> held = token.get();
    const std::optional<SessionRecord> ending = current_session;
    session.run<bool>({
        [held, ending, plane = session.plane(), tunnel = env.tunnel, wg = wg_path,
         conf = config_path] {
            if (ending && held) end_session(*plane, *held, *ending);
            take_tunnel_down(tunnel, wg, conf);
            return true;
        },
        [this, then = std::move(then)](bool&) {
            connected = false;
            current_session.reset();
            _update_tray_icon();
            tray_notify("VPN Disconnected");
            load_providers_then([this, then] {
                show_disconnected_state(*this);
                selected_idx.reset();
                render_providers();
                then();
            });
        },
    });
}

void KLROClient::logout() {
    if (session.busy()) return;
    session.set_busy(true);
    const auto sign_out = [this] {
        session.run<bool>({
            [held = token.get(), plane = session.plane()] {
                if (!held) return true;
                try {
                    plane->end_all_sessions(*held);
                } catch (const ApiError&) {
                    // Sign-out completes whether or not the control plane heard it.
                }
                return true;
            },
            [this](bool&) {
                token.set(std::nullopt);
                session.set_busy(false);
                show_login();
            },
        });
    };
    if (connected) {
        disconnect_then(sign_out);
    } else {
        sign_out();
    }
}
