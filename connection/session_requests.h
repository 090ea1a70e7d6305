#pragma once

#include <optional>
#include <string>

#include "connection/connection_state.h"
#include "controlplane/control_plane.h"
#include "controlplane/records.h"

// The control-plane calls of connect, quick connect, disconnect and sign-out. They block; for
// worker threads.

// A session request's outcome: the record, or why there is none (a manual connect's failure).
struct SessionGrant {
    std::optional<SessionRecord> session;
    ConnectionFailure failure;
};

// Asks the control plane for a session on provider_id with token.
SessionGrant request_session(ControlPlane& plane, const std::string& token,
                             const std::string& provider_id);

// A quick-connect reply, or status 0 with an empty body and why when no control plane could be
// reached.
struct QuickConnectReply {
    ApiReply reply;
    std::string reason;
};

QuickConnectReply ask_for_quick_connect(ControlPlane& plane, const std::string& token);

// Ends the session a quick-connect reply granted, with the token it was granted to: for a reply
// that came too late to be used.
void discard_quick_connect_reply(ControlPlane& plane, const ApiReply& reply,
                                 const std::string& requested_with);

// Ends session at plane with token (POST /api/sessions/{session_id}/disconnect, 5 s). Sends nothing
// for a record without session_id; the reply and any failure are ignored.
void end_session(ControlPlane& plane, const std::string& token, const SessionRecord& session);

// Ends every session of the account holding token (POST /api/sessions/disconnect-all, 5 s), when a
// token is held; the reply and any failure are ignored.
void end_all_sessions(ControlPlane& plane, const std::optional<std::string>& token);
