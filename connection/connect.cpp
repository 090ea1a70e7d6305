/*
 * Runs a manual connect in two trips to a worker: the first asks for a session, the second,
 * through bring_session_up, raises its tunnel. The action stays busy from the request until the
 * flow has failed or the tunnel is up. Results are checked against the token the request was made
 * with, so a session granted to a user who has since signed out or changed account is ended
 * instead of used.
 */
#include "connection/connection_flows.h"
#include "connection/connection_steps.h"
#include "connection/failure_reason.h"
#include "connection/session_controller.h"
#include "controlplane/control_plane.h"

namespace {

QString manual_detail(const ProviderRecord& provider, const SessionRecord& session) {
    return detail_line({QString::fromStdString(provider.provider_id).toUpper(),
                        QString::fromStdString(provider.city.value_or("")),
                        QString::fromStdString(session.client_tunnel_ip.value_or(""))});
}

// Null when nothing is selected or the index lies outside the filtered list, as it can after the
// list shrinks. The pointer refers into filtered_providers, so it must not be kept across a change
// of that list.
const ProviderRecord* selected_provider(const SessionController& session) {
    if (!session.selected_idx) return nullptr;
    const int index = *session.selected_idx;
    if (index < 0 || index >= static_cast<int>(session.filtered_providers.size())) return nullptr;
    return &session.filtered_providers[static_cast<size_t>(index)];
}

// A session request's outcome: the record, or the text for the status line and why.
struct SessionGrant {
    std::optional<SessionRecord> session;
    QString failure;
    std::string reason;
};

// Asks the control plane for a session on provider_id with token. Blocks; for worker threads.
SessionGrant request_session(ControlPlane& plane, const std::string& token,
                             const std::string& provider_id) {
    ApiReply reply;
    try {
        reply = plane.request_session(token, provider_id);
    } catch (const ApiError& error) {
        return {std::nullopt, "Connection failed", request_failure_reason(error)};
    }
    // The body is parsed before the status is looked at: a 502 with an HTML page gives "Connection
    // failed", while a 403 whose JSON holds no detail text gives "Failed". Both carry the reason
    // for their status.
    const std::optional<json> parsed = parse_body(reply.body);
    if (!parsed) return {std::nullopt, "Connection failed", reply_failure_reason(reply.status)};
    if (reply.status != 200) {
        return {std::nullopt, QString::fromStdString(detail_text(*parsed).value_or("Failed")),
                reply_failure_reason(reply.status)};
    }
    return {read_session(*parsed), {}, {}};
}

}  // namespace

void ConnectionFlows::connect_selected() {
    // Both checks come before the install step; connect_to_selected does not repeat them.
    if (session_.busy()) return;
    if (session_.connected) {
        disconnect();
        return;
    }
    install_step([this] { connect_to_selected(); });
}

void ConnectionFlows::connect_to_selected() {
    const ProviderRecord* selected = selected_provider(session_);
    if (!selected) {
        emit statusChanged("Click a provider to select", "yellow");
        return;
    }
    connect_to(*selected);
}

void ConnectionFlows::connect_to(const ProviderRecord& provider) {
    if (!provider.is_online()) {
        emit statusChanged("Provider offline", "red");
        return;
    }
    emit statusChanged("Connecting...", "dim");
    session_.set_busy(true);
    // A missing token counts as an empty string, so signing out while the request is out makes
    // "tok-1" differ from "" and the reply stale.
    const std::string asked_with = session_.token.get().value_or("");
    const auto stale = [this, asked_with] {
        return session_.quitting || session_.token.get().value_or("") != asked_with;
    };
    const std::shared_ptr<ControlPlane> plane = session_.plane();
    // The callbacks hold provider by value, since the reference may point into filtered_providers,
    // which can change before the reply arrives.
    session_.run<SessionGrant>({
        [plane, asked_with, id = provider.provider_id] {
            return request_session(*plane, asked_with, id);
        },
        [this, provider, stale](SessionGrant& grant) {
            if (!grant.session) {
                emit failureShown(grant.failure, grant.reason);
                end_action();
                return;
            }
            const SessionRecord granted = *grant.session;
            if (!granted.wg_config) {
                end_unusable_session(granted, "Connection failed");
                return;
            }
            session_.current_session = granted;
            bring_session_up(provider.provider_id, granted, stale, [this, provider, granted] {
                session_.connected = true;
                start_heartbeat();
                emit trayChanged();
                emit connectedShown(manual_detail(provider, granted));
                end_action();
            });
        },
        stale,
        [plane, asked_with](SessionGrant& grant) {
            // The control plane has already granted this session, so dropping the reply without
            // ending it would leave it open there.
            if (grant.session) end_session(*plane, asked_with, *grant.session);
        },
        [this] { end_action(); },
    });
}
