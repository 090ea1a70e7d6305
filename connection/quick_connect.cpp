#include "connection/connection_flows.h"
#include "connection/connection_steps.h"
#include "connection/failure_reason.h"
#include "connection/session_controller.h"
#include "controlplane/control_plane.h"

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
bool reply_is_stale(const SessionController& session, const QuickConnectRequest& request) {
    return session.connected || session.heartbeat_generation != request.connections ||
           session.token.get() != request.token || session.busy() || session.quitting;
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

void ConnectionFlows::quick_connect() {
    if (session_.connected || !session_.token.held() || session_.busy()) return;
    install_step([this] { request_quick_connect(); });
}

void ConnectionFlows::request_quick_connect() {
    emit statusChanged("Connecting...", "dim");
    // Every connection starts one heartbeat loop, so its generation counts the connections made.
    const QuickConnectRequest request{session_.token.get().value_or(""),
                                      session_.heartbeat_generation};
    const std::shared_ptr<ControlPlane> plane = session_.plane();
    session_.run<QuickConnectReply>({
        [plane, request] { return ask_for_quick_connect(*plane, request.token); },
        [this](QuickConnectReply& answer) {
            if (answer.reply.status == 0) {
                emit failureShown("Connection failed", answer.reason);
                return;
            }
            handle_quick_connect(answer.reply.status, answer.reply.body);
        },
        [this, request] { return reply_is_stale(session_, request); },
        [plane, request](QuickConnectReply& answer) {
            discard_stale_reply(*plane, answer.reply, request.token);
        },
    });
}

void ConnectionFlows::handle_quick_connect(long status, const std::string& body) {
    const std::optional<json> parsed = parse_body(body);
    const json record = parsed && parsed->is_object() ? *parsed : json::object();
    if (status != 200) {
        emit failureShown(QString::fromStdString(detail_text(record).value_or("Connection failed")),
                          reply_failure_reason(status));
        return;
    }
    const SessionRecord granted = read_session(record);
    session_.set_busy(true);
    if (!granted.wg_config) {
        end_unusable_session(granted, "No config");
        return;
    }
    session_.current_session = granted;
    const auto stale = [this] { return session_.quitting.load(); };
    bring_session_up(granted.provider_id.value_or("unknown"), granted, stale, [this, granted] {
        session_.connected = true;
        start_heartbeat();
        emit connectedShown(quick_detail(granted));
        emit trayChanged();
        emit notified("VPN Connected");
        end_action();
    });
}
