#pragma once

#include <string>

#include "controlplane/api_request.h"

// One call per endpoint of the control plane, each with its own time-out. They block and throw
// ApiError as api_request does; for worker threads.
namespace plane {

// POST /api/auth/login, 10 s.
ApiReply login(const std::string& user, const std::string& password);
// POST /api/auth/register, 15 s.
ApiReply register_account(const std::string& user, const std::string& email,
                          const std::string& password);
// GET /api/user/stats, 5 s.
ApiReply user_stats(const std::string& token);
// POST /api/user/heartbeat, 10 s.
ApiReply heartbeat(const std::string& token);
// POST /api/sessions/request for provider_id, one hour, 15 s.
ApiReply request_session(const std::string& token, const std::string& provider_id);
// POST /api/session/smart-connect, 15 s.
ApiReply quick_connect(const std::string& token);
// POST /api/sessions/{session_id}/disconnect, the id percent-encoded as one path segment, 5 s.
ApiReply end_session(const std::string& token, const std::string& session_id);

}  // namespace plane
