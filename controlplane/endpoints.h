#pragma once

#include <string>

// Every path of the control plane's API that the client calls.
namespace endpoint {

inline constexpr const char* LOGIN = "/api/auth/login";
inline constexpr const char* REGISTER = "/api/auth/register";
inline constexpr const char* PROVIDERS = "/api/providers";
inline constexpr const char* USER_STATS = "/api/user/stats";
inline constexpr const char* HEARTBEAT = "/api/user/heartbeat";
inline constexpr const char* SESSION_REQUEST = "/api/sessions/request";
inline constexpr const char* QUICK_CONNECT = "/api/session/smart-connect";
inline constexpr const char* END_ALL_SESSIONS = "/api/sessions/disconnect-all";

// The end of one session; segment is the session id, percent-encoded as one path segment.
inline std::string end_session(const std::string& segment) {
    return "/api/sessions/" + segment + "/disconnect";
}

}  // namespace endpoint
