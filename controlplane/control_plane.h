#pragma once

#include <string>

#include "controlplane/api_request.h"

// What the client asks of the control plane: one call per endpoint, each with its own time-out.
// They block and throw ApiError when no control plane can be reached; for worker threads. An
// HTTP error status is no failure: the reply carries it. Tests hand the client a fake.
class ControlPlane {
  public:
    virtual ~ControlPlane() = default;

    // POST /api/auth/login, 10 s.
    virtual ApiReply login(const std::string& user, const std::string& password) = 0;
    // POST /api/auth/register, 15 s.
    virtual ApiReply register_account(const std::string& user, const std::string& email,
                                      const std::string& password) = 0;
    // GET /api/providers without Authorization, 10 s, compressed when the plane can; the decoded
    // body goes to reader as it arrives. With an etag it asks If-None-Match: a 304 then says
    // that the list of that ETag is still the current one. The reply holds the list's ETag.
    virtual StreamedReply providers(const BodyReader& reader, const std::string& etag) = 0;
    // GET /api/user/stats, 5 s.
    virtual ApiReply user_stats(const std::string& token) = 0;
    // POST /api/user/heartbeat, 10 s.
    virtual ApiReply heartbeat(const std::string& token) = 0;
    // POST /api/sessions/request for provider_id, one hour, 15 s.
    virtual ApiReply request_session(const std::string& token, const std::string& provider_id) = 0;
    // POST /api/session/smart-connect, 15 s.
    virtual ApiReply quick_connect(const std::string& token) = 0;
    // POST /api/sessions/{session_id}/disconnect, the id percent-encoded as one path segment, 5 s.
    virtual ApiReply end_session(const std::string& token, const std::string& session_id) = 0;
    // POST /api/sessions/disconnect-all, 5 s. The reply is not examined.
    virtual void end_all_sessions(const std::string& token) = 0;
};
