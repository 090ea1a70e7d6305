#include "app/klro_client.h"
#include "connection/connection_steps.h"
#include "controlplane/api_request.h"
#include "tunnel/install_dialogs.h"

#include <thread>

namespace {

constexpr int QUICK_CONNECT_TIMEOUT_S = 15;

QString quick_detail(const SessionRecord& session) {
    const std::string city = session.city.value_or("");
    const std::string country = session.country.value_or("");
    const QString location =
        !city.empty() && !country.empty()
            ? QString::fromStdString(city + ", " + country)
            : QString::fromStdString(session.provider_id.value_or("unknown")).toUpper();
    return detail_line({location, QString::fromStdString(session.client_tunnel_ip.value_or(""))});
}

// What a quick-connect reply is checked against when it comes back: the token it was asked with
// and how many connections had been made by then.
struct QuickConnectRequest {
    std::string token;
    unsigned connections = 0;
};

// A result that comes back after the user connected by other means (even if that connection has
// ended again), signed out or changed account no longer belongs to the screen.
bool reply_is_stale(const KLROClient& client, const QuickConnectRequest& request) {
    return client.connected || client.heartbeat_generation != request.connections ||
           client.token.get() != request.token;
}

// Ends the session a stale reply carries, with the token it was granted to.
void discard_stale_reply(long status, const std::string& body, const std::string& requested_with) {
    if (status != 200) return;
    if (const std::optional<json> parsed = parse_body(body)) {
        end_session(requested_with, read_session(*parsed));
    }
}

}  // namespace

void KLROClient::_tray_smart_connect() {
    if (connected || !token.held()) return;
    if (!run_install_step(*this)) return;
    set_main_status("Connecting...", "dim");
    repaint_now();
    // Every connection starts one heartbeat loop, so its generation counts the connections made.
    const unsigned connections = heartbeat_generation;
    ++background_threads;
    std::thread([this, connections] {
        const QuickConnectRequest request{token.get().value_or(""), connections};
        try {
            const ApiReply reply =
                api_request("POST", "/api/session/smart-connect",
                            bearer_options(request.token, QUICK_CONNECT_TIMEOUT_S, json::object()));
            schedule_on_ui(0, [this, reply, request] {
                if (reply_is_stale(*this, request)) {
                    discard_stale_reply(reply.status, reply.body, request.token);
                    return;
                }
                _handle_smart_connect(reply.status, reply.body);
            });
        } catch (const ApiError&) {
            schedule_on_ui(0, [this, request] {
                if (!reply_is_stale(*this, request)) set_main_status("Connection failed", "red");
            });
        }
        --background_threads;
    }).detach();
}

void KLROClient::_handle_smart_connect(long status, const std::string& body) {
    const std::optional<json> parsed = parse_body(body);
    const json record = parsed && parsed->is_object() ? *parsed : json::object();
    if (status != 200) {
        set_main_status(QString::fromStdString(detail_text(record).value_or("Connection failed")),
                        "red");
        return;
    }
    const SessionRecord session = read_session(record);
    if (!session.wg_config) {
        if (const auto held = token.get()) end_session(*held, session);
        set_main_status("No config", "red");
        return;
    }
    current_session = session;
    if (!bring_session_up(*this, session.provider_id.value_or("unknown"), session)) return;
    connected = true;
    start_heartbeat();
    show_connected_state(*this, quick_detail(session));
    _update_tray_icon();
    tray_notify("VPN Connected");
}
