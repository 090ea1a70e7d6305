#include "app/klro_client.h"
#include "connection/connection_steps.h"
#include "connection/failure_reason.h"
#include "controlplane/control_plane.h"
#include "tunnel/install_dialogs.h"

namespace {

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
// ended again), signed out or changed account, or while another action or quit runs, no longer
// belongs to the screen.
bool reply_is_stale(const KLROClient& client, const QuickConnectRequest& request) {
    return client.connected || client.heartbeat_generation != request.connections ||
           client.token.get() != request.token || client.session.busy() || client.session.quitting;
}

// Ends the session a stale reply carries, with the token it was granted to.
void discard_stale_reply(ControlPlane& plane, const ApiReply& reply,
                         const std::string& requested_with) {
    if (reply.status != 200) return;
    if (const std::optional<json> parsed = parse_body(reply.body)) {
        end_session(plane, requested_with, read_session(*parsed));
    }
}

// The reply, or status 0 with an empty body and why when no control plane could be reached.
struct QuickConnectReply {
    ApiReply reply;
    std::string reason;
};

QuickConnectReply ask_for_quick_connect(ControlPlane& plane, const std::string& token) {
    try {
        return {plane.quick_connect(token), {}};
    } catch (const ApiError& error) {
        return {{}, request_failure_reason(error)};
    }
}

}  // namespace

void KLROClient::_tray_smart_connect() {
    if (connected || !token.held() || session.busy()) return;
    run_install_step(*this, [this] {
        set_main_status("Connecting...", "dim");
        // Every connection starts one heartbeat loop, so its generation counts the connections
        // made.
        const QuickConnectRequest request{token.get().value_or(""), heartbeat_generation};
        const std::shared_ptr<ControlPlane> plane = session.plane();
        session.run<QuickConnectReply>({
            [plane, request] { return ask_for_quick_connect(*plane, request.token); },
            [this](QuickConnectReply& answer) {
                if (answer.reply.status == 0) {
                    show_main_failure("Connection failed", answer.reason);
                    return;
                }
                _handle_smart_connect(answer.reply.status, answer.reply.body);
            },
            [this, request] { return reply_is_stale(*this, request); },
            [plane, request](QuickConnectReply& answer) {
                discard_stale_reply(*plane, answer.reply, request.token);
            },
        });
    });
}

void KLROClient::_handle_smart_connect(long status, const std::string& body) {
    const std::optional<json> parsed = parse_body(body);
    const json record = parsed && parsed->is_object() ? *parsed : json::object();
    if (status != 200) {
        show_main_failure(QString::fromStdString(detail_text(record).value_or("Connection failed")),
                          reply_failure_reason(status));
        return;
    }
    const SessionRecord granted = read_session(record);
    session.set_busy(true);
    if (!granted.wg_config) {
        end_unusable_session(granted, "No config");
        return;
    }
    current_session = granted;
    const auto stale = [this] { return session.quitting.load(); };
    bring_session_up(*this, granted.provider_id.value_or("unknown"), granted, stale,
                     [this, granted] {
                         connected = true;
                         start_heartbeat();
                         show_connected_state(*this, quick_detail(granted));
                         _update_tray_icon();
                         tray_notify("VPN Connected");
                         session.set_busy(false);
                     });
}
