#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tunnel/tool_env.h"
#include "tunneld/client_session.h"

// Windows: WireGuard's installation as the service runs it for any client, one at a time and
// only while WireGuard is missing (installed): the installer downloaded into dir over HTTPS with
// the system's roots, held unchanged, checked for WIREGUARD_SIGNER's valid Authenticode
// signature, and only then run silently with runner, at most 120 s.
InstallWireGuard service_wireguard_install(std::string dir, std::shared_ptr<ToolRunner> runner,
                                           std::function<bool()> installed);
