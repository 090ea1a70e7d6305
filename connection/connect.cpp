#include "app/klro_client.h"
#include "connection/connection_steps.h"
#include "controlplane/api_request.h"
#include "tunnel/install_dialogs.h"

namespace {

constexpr int SESSION_REQUEST_TIMEOUT_S = 15;

QString manual_detail(const ProviderRecord& provider, const SessionRecord& session) {
    return detail_line({QString::fromStdString(provider.provider_id).toUpper(),
                        QString::fromStdString(provider.city.value_or("")),
                        QString::fromStdString(session.client_tunnel_ip.value_or(""))});
}

const ProviderRecord* selected_provider(const KLROClient& client) {
    if (!client.selected_idx) return nullptr;
    const int index = *client.selected_idx;
    if (index < 0 || index >= static_cast<int>(client.filtered_providers.size())) return nullptr;
    return &client.filtered_providers[static_cast<size_t>(index)];
}

// Asks the control plane for a session on provider. The session record, or nothing with the
// failure already on the status line.
std::optional<SessionRecord> request_session(KLROClient& client, const std::string& provider_id) {
    ApiReply reply;
    try {
        const json body = {{"provider_id", provider_id}, {"duration_hours", 1}};
        reply = api_request(
            "POST", "/api/sessions/request",
            bearer_options(client.token.get().value_or(""), SESSION_REQUEST_TIMEOUT_S, body));
    } catch (const ApiError&) {
        client.set_main_status("Connection failed", "red");
        return std::nullopt;
    }
    const std::optional<json> parsed = parse_body(reply.body);
    if (!parsed) {
        client.set_main_status("Connection failed", "red");
        return std::nullopt;
    }
    if (reply.status != 200) {
        client.set_main_status(QString::fromStdString(detail_text(*parsed).value_or("Failed")),
                               "red");
        return std::nullopt;
    }
    return read_session(*parsed);
}

}  // namespace

void KLROClient::connect_selected() {
    if (connected) {
        disconnect();
        return;
    }
    if (!run_install_step(*this)) return;
    const ProviderRecord* selected = selected_provider(*this);
    if (!selected) {
        set_main_status("Click a provider to select", "yellow");
        return;
    }
    const ProviderRecord provider = *selected;
    if (!provider.is_online()) {
        set_main_status("Provider offline", "red");
        return;
    }
    set_main_status("Connecting...", "dim");
    repaint_now();
    const std::optional<SessionRecord> session = request_session(*this, provider.provider_id);
    if (!session) return;
    if (!session->wg_config) {
        if (const auto held = token.get()) end_session(*held, *session);
        set_main_status("Connection failed", "red");
        return;
    }
    current_session = *session;
    if (!bring_session_up(*this, provider.provider_id, *session)) return;
    connected = true;
    start_heartbeat();
    _update_tray_icon();
    show_connected_state(*this, manual_detail(provider, *session));
}
