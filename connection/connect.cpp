#include "app/klro_client.h"
#include "connection/connection_steps.h"
#include "connection/failure_reason.h"
#include "controlplane/control_plane.h"
#include "tunnel/install_dialogs.h"

namespace {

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
    const std::optional<json> parsed = parse_body(reply.body);
    if (!parsed) return {std::nullopt, "Connection failed", reply_failure_reason(reply.status)};
    if (reply.status != 200) {
        return {std::nullopt, QString::fromStdString(detail_text(*parsed).value_or("Failed")),
                reply_failure_reason(reply.status)};
    }
    return {read_session(*parsed), {}, {}};
}

}  // namespace

void KLROClient::connect_selected() {
    if (session.busy()) return;
    if (connected) {
        disconnect();
        return;
    }
    run_install_step(*this, [this] { connect_to_selected(); });
}

void KLROClient::connect_to_selected() {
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
    session.set_busy(true);
    const std::string asked_with = token.get().value_or("");
    const auto stale = [this, asked_with] {
        return session.quitting || token.get().value_or("") != asked_with;
    };
    const std::shared_ptr<ControlPlane> plane = session.plane();
    session.run<SessionGrant>({
        [plane, asked_with, id = provider.provider_id] {
            return request_session(*plane, asked_with, id);
        },
        [this, provider, stale](SessionGrant& grant) {
            if (!grant.session) {
                show_main_failure(grant.failure, grant.reason);
                session.set_busy(false);
                return;
            }
            const SessionRecord granted = *grant.session;
            if (!granted.wg_config) {
                end_unusable_session(granted, "Connection failed");
                return;
            }
            current_session = granted;
            bring_session_up(*this, provider.provider_id, granted, stale,
                             [this, provider, granted] {
                                 connected = true;
                                 start_heartbeat();
                                 _update_tray_icon();
                                 show_connected_state(*this, manual_detail(provider, granted));
                                 session.set_busy(false);
                             });
        },
        stale,
        [plane, asked_with](SessionGrant& grant) {
            if (grant.session) end_session(*plane, asked_with, *grant.session);
        },
        [this] {
            if (!session.quitting) session.set_busy(false);
        },
    });
}
