#include "app/klro_client.h"
#include "connection/connection_steps.h"
#include "controlplane/api_request.h"
#include "tunnel/wg_tools.h"

void KLROClient::disconnect() {
    stop_heartbeat();
    if (current_session) {
        if (const auto held = token.get()) end_session(*held, *current_session);
    }
    take_tunnel_down(env.tunnel, wg_path, config_path);
    connected = false;
    current_session.reset();
    _update_tray_icon();
    tray_notify("VPN Disconnected");
    load_providers();
    show_disconnected_state(*this);
    selected_idx.reset();
    render_providers();
}

void KLROClient::logout() {
    if (connected) disconnect();
    if (const auto held = token.get()) {
        try {
            end_all_sessions(*held);
        } catch (const ApiError&) {
            // Sign-out completes whether or not the control plane heard it.
        }
    }
    token.set(std::nullopt);
    show_login();
}
