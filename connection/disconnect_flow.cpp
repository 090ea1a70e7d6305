#include "connection/disconnect_flow.h"

#include "connection/connection_status.h"
#include "connection/exit_node_list.h"
#include "connection/heartbeat.h"
#include "connection/session_controller.h"
#include "connection/session_requests.h"
#include "connection/token_holder.h"
#include "connection/tunnel_attempt.h"
#include "connection/workers.h"

DisconnectFlow::DisconnectFlow(SessionController& session, ConnectionStatus& status,
                               Heartbeat& heartbeat, TokenHolder& token)
    : session_(session), status_(status), heartbeat_(heartbeat), token_(token) {}

void DisconnectFlow::disconnect_by_user() {
    if (session_.busy()) return;
    session_.set_busy(true);
    disconnect_then(DisconnectCause::User, [this] { session_.end_action(); });
}

void DisconnectFlow::disconnect_then(DisconnectCause cause, std::function<void()> then) {
    heartbeat_.stop();
    status_.begin_disconnecting();
    const std::optional<std::string> held = token_.get();
    const std::optional<SessionRecord> ending = status_.current_session();
    const TunnelSetup now = session_.tunnel();
    session_.workers().run<bool>({
        [held, ending, now, plane = session_.plane(), conf = status_.config_path()] {
            if (ending && held) end_session(*plane, *held, *ending);
            take_tunnel_down(now.tunnel, now.wg_path, conf);
            return true;
        },
        [this, cause, then = std::move(then)](bool&) {
            status_.set_connected(false);
            status_.set_session(std::nullopt);
            status_.publish_connected();
            emit session_.notified(Notice::Disconnected);
            session_.list().load(ListLoad::Shown, [this, cause, then] {
                session_.list().clear_selection();
                status_.go_down(cause);
                then();
            });
        },
    });
}

void DisconnectFlow::log_out() {
    if (session_.busy()) return;
    session_.set_busy(true);
    const auto sign_out = [this] {
        session_.workers().run<bool>({
            [held = token_.get(), plane = session_.plane()] {
                end_all_sessions(*plane, held);
                return true;
            },
            [this](bool&) {
                session_.let_go_of_account();
                status_.acknowledge_failure();
                session_.end_action();
                emit session_.signedOut();
            },
        });
    };
    if (status_.connected()) {
        disconnect_then(DisconnectCause::User, sign_out);
    } else {
        sign_out();
    }
}

void DisconnectFlow::end_unknown_session() {
    if (!status_.connected() || session_.busy()) return;
    session_.set_busy(true);
    disconnect_then(DisconnectCause::EndedByServer, [this] { session_.end_action(); });
}
