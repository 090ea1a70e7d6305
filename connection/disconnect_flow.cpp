/*
 * Takes a held connection down, alone or as the first half of signing out. Each entry point that
 * starts an action sets busy, and the continuation it passes along calls end_action, so the action
 * spans every worker trip in between. The teardown first stops the heartbeat and any re-connect,
 * then works on copies on a worker, and updates the status once that is done.
 */
#include "connection/disconnect_flow.h"

#include "connection/connection_status.h"
#include "connection/exit_node_list.h"
#include "connection/heartbeat.h"
#include "connection/reconnect_flow.h"
#include "connection/session_controller.h"
#include "connection/session_requests.h"
#include "connection/token_holder.h"
#include "connection/tunnel_attempt.h"
#include "connection/workers.h"

DisconnectFlow::DisconnectFlow(SessionController& session, ConnectionStatus& status,
                               Heartbeat& heartbeat, ReconnectFlow& reconnect, TokenHolder& token)
    : session_(session),
      status_(status),
      heartbeat_(heartbeat),
      reconnect_(reconnect),
      token_(token) {}

void DisconnectFlow::disconnect_by_user() {
    if (session_.busy()) return;
    session_.set_busy(true);
    disconnect_then(DisconnectCause::User, [this] { session_.end_action(); });
}

void DisconnectFlow::disconnect_then(DisconnectCause cause, std::function<void()> then) {
    heartbeat_.stop();
    // take_down waits for the re-connect to stop because it reads tunnel_gone, the session and the
    // configuration path, which a running attempt could still change.
    reconnect_.stop_then(
        [this, cause, then = std::move(then)]() mutable { take_down(cause, std::move(then)); });
}

void DisconnectFlow::take_down(DisconnectCause cause, std::function<void()> then) {
    status_.begin_disconnecting();
    const std::optional<std::string> held = token_.get();
    const std::optional<SessionRecord> ending = status_.current_session();
    const TunnelSetup now = session_.tunnel();
    // With the block standing, cause User gives true and the block is lifted; cause Lost gives
    // false and it stays, until end_connection_then or a later disconnect lifts it.
    const bool lift = status_.blocking() && cause != DisconnectCause::Lost;
    // After a loss whose attempts all failed there is no tunnel left to take down.
    const std::optional<std::string> conf =
        reconnect_.tunnel_gone() ? std::nullopt : status_.config_path();
    session_.workers().run<bool>({
        [held, ending, now, lift, conf, plane = session_.plane()] {
            if (ending && held) end_session(*plane, *held, *ending);
            take_tunnel_down(now.tunnel, now.wg_path, conf);
            // Lifting comes last, so the block still stands while the tunnel goes down.
            if (lift) apply_kill_switch(now, false, std::nullopt);
            return true;
        },
        [this, cause, lift, then = std::move(then)](bool&) {
            if (lift) status_.set_blocking(false);
            // This must precede publish_connected, which sends the flag's current value.
            status_.set_connected(false);
            status_.set_session(std::nullopt);
            status_.publish_connected();
            emit session_.notified(Notice::Disconnected);
            session_.list().load(ListLoad::Shown, [this, cause, then] {
                // The selection goes before the state changes, so slots on stateChanged already
                // find none.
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
                // Without a tunnel the state may still be Failed, and this returns it to
                // Disconnected; after a disconnect it does nothing.
                status_.acknowledge_failure();
                session_.end_action();
                emit session_.signedOut();
            },
        });
    };
    end_connection_then(sign_out);
}

void DisconnectFlow::end_connection_then(std::function<void()> then) {
    // The flag is tested rather than the state, because it also covers a tunnel that is being
    // re-made.
    if (status_.connected()) {
        disconnect_then(DisconnectCause::User, std::move(then));
        return;
    }
    if (!status_.blocking()) {
        then();
        return;
    }
    session_.workers().run<bool>({
        [setup = session_.tunnel()] { return apply_kill_switch(setup, false, std::nullopt); },
        [this, then = std::move(then)](bool&) {
            status_.set_blocking(false);
            then();
        },
    });
}

void DisconnectFlow::end_unknown_session() {
    if (!status_.connected() || session_.busy()) return;
    session_.set_busy(true);
    disconnect_then(DisconnectCause::EndedByServer, [this] { session_.end_action(); });
}
