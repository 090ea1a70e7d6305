#pragma once

#include <string>

#include "connection/connection_state.h"
#include "connection/tunnel_attempt.h"
#include "controlplane/api_request.h"
#include "tunnel/wg_tools.h"

// Why a tunnel or a control-plane request failed, as one short plain sentence for the screen.
// The texts hold no token, password, key or configuration text and are cut to MAX_REASON_CHARS.

inline constexpr size_t MAX_REASON_CHARS = 160;

// The tool missing, administrator rights needed, a time-out, or the tool's first output line
// (already stripped of keys and quoted configuration by bring_tunnel_up).
std::string tunnel_failure_reason(const TunnelUpResult& result);

// The certificate not trusted, no answer in time, a reply too large, the proxy unreachable, or
// the control plane unreachable, the last two with the transport error.
std::string request_failure_reason(const ApiError& error);

// A reply that came but was refused (status) or could not be read (status 200).
std::string reply_failure_reason(long status);

// Why an attempt's tunnel is not usable: the configuration refused or not written, the kill
// switch not made, the tunnel not up, or no answer from the exit node.
ConnectionFailure attempt_failure(const TunnelAttempt& attempt, ConnectRoute route);
