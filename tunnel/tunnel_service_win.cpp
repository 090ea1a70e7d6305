#include "tunnel/tool_env.h"

// WireGuard for Windows runs tunnels as services of its own; the client, an administrator,
// drives it directly.
std::shared_ptr<TunnelService> choose_tunnel_service() {
    return nullptr;
}
