/*
 * Carries a connect from the session request to a tunnel whose first handshake has completed,
 * reporting each stage through status_. The two routes begin apart: a manual connect marks the
 * controller busy before it asks, a quick connect only once a 200 reply is in. They meet in
 * bring_session_up, whose worker makes the attempt and whose result handler calls come_up or fail.
 * Workers get copies of what they need, while the result handlers update session_ and status_. The
 * attempts_ counter ties a dropped result to the connect that began it.
 */
#include "connection/connect_flow.h"

#include "base/debug_log.h"
#include "base/wake.h"
#include "connection/connection_status.h"
#include "connection/exit_node_list.h"
#include "connection/failure_reason.h"
#include "connection/heartbeat.h"
#include "connection/session_controller.h"
#include "connection/session_requests.h"
#include "connection/tunnel_attempt.h"
#include "connection/workers.h"

namespace {

using Kind = ConnectionFailure::Kind;

// The fields are filled by position, in the same order as in quick_node; the country stays empty
// on this route.
ConnectedNode manual_node(const ProviderRecord& provider, const SessionRecord& session) {
    return {ConnectRoute::Manual,
            provider.provider_id,
            std::string(provider.city.value_or("")),
            {},
            session.client_tunnel_ip.value_or("")};
}

ConnectedNode quick_node(const SessionRecord& session) {
    return {ConnectRoute::Quick, session.provider_id.value_or("unknown"), session.city.value_or(""),
            session.country.value_or(""), session.client_tunnel_ip.value_or("")};
}

// What a quick-connect reply is checked against when it comes back: the token it was asked with
// and how many connections had been made by then.
struct QuickConnectRequest {
    std::string token;
    // The heartbeat generation at the time of asking, which reveals a connection made since, even
    // one that has already ended.
    unsigned connections = 0;
    // The value of attempts_ for this connect, handed to abandon if the reply is dropped.
    unsigned attempt = 0;
};

}  // namespace

ConnectFlow::ConnectFlow(SessionController& session, ConnectionStatus& status, Heartbeat& heartbeat)
    : session_(session), status_(status), heartbeat_(heartbeat) {}

void ConnectFlow::fail(ConnectionFailure failure) {
    // An expired token bypasses status_.fail, so the connect leaves Connecting without showing
    // Failed. The action is ended before the sign-in is.
    if (failure.kind == Kind::Expired) {
        // Not a failure of this connect: the whole sign-in is over.
        if (status_.state() == ConnectionState::Connecting) status_.go_down(DisconnectCause::None);
        session_.end_action();
        session_.expire_session();
        return;
    }
    status_.fail(std::move(failure));
    session_.end_action();
}

void ConnectFlow::cancel() {
    // There is no Wake until the first tunnel attempt, so cancelling before then does nothing.
    if (cancel_) cancel_->wake();
}

void ConnectFlow::abandon(unsigned attempt) {
    // Nothing came of it; unless another connect has begun since, there is nothing to say.
    if (status_.state() == ConnectionState::Connecting && attempts_ == attempt)
        status_.go_down(DisconnectCause::None);
}

void ConnectFlow::stop_without_wireguard() {
    log_debug("Connect stopped: WireGuard is needed to connect and was not installed");
    status_.fail(ConnectionFailure::of(Kind::ToolNotInstalled, ConnectRoute::Manual,
                                       "WireGuard is not installed."));
}

void ConnectFlow::connect_manually() {
    session_.run_install_step([this] { connect_to_selected(); });
}

void ConnectFlow::connect_to_selected() {
    const ProviderRecord* selected = session_.list().selected();
    if (!selected) {
        status_.fail(ConnectionFailure::of(Kind::NoSelection, ConnectRoute::Manual));
        return;
    }
    connect_to(*selected);
}

void ConnectFlow::connect_to(const ProviderRecord& provider) {
    if (!provider.is_online()) {
        // Reported straight to status_ because the action has not begun: set_busy comes further
        // down, and fail() would also call end_action.
        status_.fail(ConnectionFailure::of(Kind::ProviderOffline, ConnectRoute::Manual));
        return;
    }
    ++attempts_;
    status_.begin_connecting();
    session_.set_busy(true);
    // A missing token is compared as an empty string, so a sign-out during the request makes the
    // reply stale just as a change of account does.
    const std::string asked_with = session_.token().value_or("");
    const auto stale = [this, asked_with] {
        return session_.quitting() || session_.token().value_or("") != asked_with;
    };
    // The shared pointer keeps this control plane alive for the worker and for the later clean-up,
    // whatever the controller holds by then.
    const std::shared_ptr<ControlPlane> plane = session_.plane();
    session_.workers().run<SessionGrant>({
        [plane, asked_with, id = provider.provider_id] {
            return request_session(*plane, asked_with, id);
        },
        [this, provider, stale](SessionGrant& grant) {
            if (!grant.session) {
                fail(grant.failure);
                return;
            }
            const SessionRecord granted = *grant.session;
            if (!granted.wg_config) {
                end_unusable_session(
                    granted, ConnectionFailure::of(Kind::RequestFailed, ConnectRoute::Manual));
                return;
            }
            // Recorded before the tunnel is tried; bring_session_up clears it again if the attempt
            // turns out unusable.
            status_.set_session(granted);
            bring_session_up(provider.provider_id, granted, manual_node(provider, granted), stale);
        },
        stale,
        [plane, asked_with](SessionGrant& grant) {
            if (grant.session) end_session(*plane, asked_with, *grant.session);
        },
        [this, attempt = attempts_] {
            // The number was captured when the connect began. If connect 1 is dropped while
            // connect 2 is under way, attempts_ is 2, so abandon(1) leaves the Connecting state to
            // connect 2.
            abandon(attempt);
            session_.end_action();
        },
    });
}

void ConnectFlow::connect_quickly() {
    session_.run_install_step([this] { request_quick_connect(); });
}

void ConnectFlow::request_quick_connect() {
    // The controller is not marked busy while this request is out, which is why the stale check
    // below can read busy() as a sign of another action.
    status_.begin_connecting();
    // Every connection starts one heartbeat loop, so its generation counts the connections made.
    const QuickConnectRequest request{session_.token().value_or(""), heartbeat_.generation(),
                                      ++attempts_};
    // A reply that comes back after the user connected by other means (even if that connection
    // has ended again), signed out or changed account, or while another action or quit runs, no
    // longer belongs to the screen.
    const auto stale = [this, request] {
        // With generation 3 at the time of asking, a manual connection that came up and ended
        // since leaves it at 4: connected() is false again, yet the reply is still stale.
        return status_.connected() || heartbeat_.generation() != request.connections ||
               session_.token() != request.token || session_.busy() || session_.quitting();
    };
    const std::shared_ptr<ControlPlane> plane = session_.plane();
    session_.workers().run<QuickConnectReply>({
        [plane, request] { return ask_for_quick_connect(*plane, request.token); },
        [this](QuickConnectReply& answer) {
            if (answer.reply.status == 0) {
                status_.fail(
                    ConnectionFailure::of(Kind::RequestFailed, ConnectRoute::Quick, answer.reason));
                return;
            }
            take_quick_reply(answer.reply.status, answer.reply.body);
        },
        stale,
        [plane, request](QuickConnectReply& answer) {
            // A dropped reply may still hold a granted session, so it is handed on together with
            // the token it was asked with.
            discard_quick_connect_reply(*plane, answer.reply, request.token);
        },
        [this, request] { abandon(request.attempt); },
    });
}

void ConnectFlow::take_quick_reply(long status, const std::string& body) {
    const std::optional<json> parsed = parse_body(body);
    // An unparsable or non-object body becomes an empty object, so detail_text and read_session
    // below are given an object in every case.
    const json record = parsed && parsed->is_object() ? *parsed : json::object();
    // Tested before the general refusal because a 401 ends the whole sign-in, not just this
    // connect.
    if (status == 401) {
        fail(ConnectionFailure::of(Kind::Expired, ConnectRoute::Quick));
        return;
    }
    if (status != 200) {
        status_.fail(ConnectionFailure::of(Kind::Refused, ConnectRoute::Quick,
                                           reply_failure_reason(status), detail_text(record)));
        return;
    }
    const SessionRecord granted = read_session(record);
    // From here the quick connect is an action like the manual one; fail or come_up ends it.
    session_.set_busy(true);
    if (!granted.wg_config) {
        end_unusable_session(granted, ConnectionFailure::of(Kind::NoConfig, ConnectRoute::Quick));
        return;
    }
    status_.set_session(granted);
    bring_session_up(granted.provider_id.value_or("unknown"), granted, quick_node(granted),
                     [this] { return session_.quitting(); });
}

void ConnectFlow::bring_session_up(const std::string& provider_id, const SessionRecord& granted,
                                   ConnectedNode node, Stale stale) {
    // Everything the worker needs is read here and copied into its lambda, so the attempt does not
    // reach into the controller, and a later sign-out does not change the token used to end the
    // session.
    const std::optional<std::string> held = session_.token();
    const TunnelSetup now = session_.tunnel();
    const std::shared_ptr<ControlPlane> plane = session_.plane();
    const std::shared_ptr<Clock> clock = session_.clock();
    const bool keep_block = status_.blocking();
    // Each attempt gets its own Wake, shared with the worker, so cancel() reaches the newest
    // attempt and not an earlier one.
    cancel_ = std::make_shared<Wake>();
    session_.workers().run<TunnelAttempt>({
        [=, cancel = cancel_] {
            return attempt_tunnel(*plane, now, provider_id, granted, held, *clock, *cancel,
                                  keep_block);
        },
        [this, node = std::move(node)](TunnelAttempt& attempt) {
            // The path and the block are recorded before usable() is tested, because a failed
            // attempt can also have written a file or left the block in place, and status_ has to
            // reflect that.
            if (attempt.written.path) status_.set_config_path(attempt.written.path);
            status_.set_blocking(attempt.blocking);
            if (!attempt.usable()) {
                status_.set_session(std::nullopt);
                fail(attempt_failure(attempt, node.route));
                return;
            }
            come_up(node);
        },
        std::move(stale),
        [=](TunnelAttempt& attempt) {
            // Only a usable attempt has to be undone here. The tunnel comes down first, then the
            // session is ended with the token held at the start, as the current one may belong to
            // another account.
            if (!attempt.usable()) return;
            take_tunnel_down(now.tunnel, now.wg_path, attempt.written.path);
            if (held) end_session(*plane, *held, granted);
        },
        [this, attempt = attempts_] {
            // Leaves Connecting before the action ends, unless a newer connect owns that state.
            abandon(attempt);
            session_.end_action();
        },
    });
}

// Connected once the first handshake has completed. The tray follows before the card on a manual
// connect and after it on a quick connect; the desktop is told either way. The heartbeat's
// thread starts once all of that is done, so that its first beat comes after it.
void ConnectFlow::come_up(const ConnectedNode& node) {
    // Set before anything is published, so those told of the connection already find it marked as
    // up.
    status_.set_connected(true);
    if (node.route == ConnectRoute::Manual) status_.publish_connected();
    status_.come_up(node);
    if (node.route == ConnectRoute::Quick) status_.publish_connected();
    emit session_.notified(Notice::Connected);
    heartbeat_.start();
    session_.end_action();
}

// The controller stays busy until the session has been ended, since it is fail that releases the
// action. The bool carries no meaning; it only gives run a result to hand over.
void ConnectFlow::end_unusable_session(const SessionRecord& granted, ConnectionFailure failure) {
    session_.workers().run<bool>({
        [held = session_.token(), plane = session_.plane(), granted] {
            // Without a token there is nothing to authorise the call with, so the failure is
            // reported without it.
            if (held) end_session(*plane, *held, granted);
            return true;
        },
        [this, failure](bool&) { fail(failure); },
    });
}
