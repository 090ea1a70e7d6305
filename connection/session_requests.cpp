/*
 * Wraps the blocking control-plane calls for sessions so that an ApiError does not reach the
 * caller. Asking for a session or a quick connect turns the error into a reason text, while ending
 * sessions drops it. The functions share no state: each gets its client and token as arguments, so
 * a late grant can be ended with the token that asked for it.
 */
#include "connection/session_requests.h"

#include "connection/failure_reason.h"

SessionGrant request_session(ControlPlane& plane, const std::string& token,
                             const std::string& provider_id) {
    using Kind = ConnectionFailure::Kind;
    ApiReply reply;
    try {
        reply = plane.request_session(token, provider_id);
    } catch (const ApiError& error) {
        return {std::nullopt, ConnectionFailure::of(Kind::RequestFailed, ConnectRoute::Manual,
                                                    request_failure_reason(error))};
    }
    // Tested before the body is parsed, so a 401 with an unreadable body still counts as Expired,
    // not RequestFailed.
    if (reply.status == 401)
        return {std::nullopt, ConnectionFailure::of(Kind::Expired, ConnectRoute::Manual)};
    const std::optional<json> parsed = parse_body(reply.body);
    // A 200 whose body cannot be parsed fails here too, as RequestFailed.
    if (!parsed) {
        return {std::nullopt, ConnectionFailure::of(Kind::RequestFailed, ConnectRoute::Manual,
                                                    reply_failure_reason(reply.status))};
    }
    if (reply.status != 200) {
        return {std::nullopt,
                ConnectionFailure::of(Kind::Refused, ConnectRoute::Manual,
                                      reply_failure_reason(reply.status), detail_text(*parsed))};
    }
    // A 200 may still yield a record without session_id or wg_config, both optional; the caller
    // has to check.
    return {read_session(*parsed), ConnectionFailure{}};
}

QuickConnectReply ask_for_quick_connect(ControlPlane& plane, const std::string& token) {
    try {
        return {plane.quick_connect(token), {}};
    } catch (const ApiError& error) {
        return {{}, request_failure_reason(error)};
    }
}

void discard_quick_connect_reply(ControlPlane& plane, const ApiReply& reply,
                                 const std::string& requested_with) {
    // Any other status granted no session to end.
    if (reply.status != 200) return;
    if (const std::optional<json> parsed = parse_body(reply.body)) {
        end_session(plane, requested_with, read_session(*parsed));
    }
}

void end_session(ControlPlane& plane, const std::string& token, const SessionRecord& session) {
    if (!session.session_id) return;
    try {
        plane.end_session(token, *session.session_id);
    } catch (const ApiError&) {
        // The control plane ends sessions that stop beating on its own.
    }
}

void end_all_sessions(ControlPlane& plane, const std::optional<std::string>& token) {
    if (!token) return;
    try {
        plane.end_all_sessions(*token);
    } catch (const ApiError&) {
        // Sign-out and quit go on whether or not the control plane heard it.
    }
}
