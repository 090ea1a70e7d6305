#pragma once

#include <string>

#include "connection/auth_reply.h"
#include "controlplane/control_plane.h"
#include "tunnel/tool_env.h"

// The control-plane calls of sign-in and account creation. They block; for worker threads.

// Signs in and, once granted, ends the account's earlier sessions and sweeps stale tunnels.
AuthOutcome sign_in_now(ControlPlane& plane, const std::string& user, const std::string& pass,
                        const TunnelEnv& tunnel);

AuthOutcome create_account(ControlPlane& plane, const std::string& user, const std::string& email,
                           const std::string& pass);

// Whether the outcome signs the user in.
bool granted(const AuthOutcome& outcome);
