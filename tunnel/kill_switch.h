#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tunnel/tool_env.h"

// The kill switch. On Linux, while a tunnel is wanted, a block (an nftables table of Kolra's own,
// "{nft_owner}_block") lets out of the machine only loopback, the tunnel's interface, UDP to its
// peers' endpoints, the control planes' addresses as resolved when the block is made (so that a
// re-connect can ask for a session), DHCP and IPv6 neighbour discovery; everything else is
// dropped, IPv4 and IPv6. The tunnel service makes it for a client without root, and lets its
// tunnels through as they come up. It stands through the tunnel's going down and coming up
// again, and goes when it is lifted or, through the service, when the client's connection closes.
// On Windows WireGuard's tunnel service blocks untunnelled traffic itself while the one peer's
// AllowedIPs hold a /0 (see default_route_split.h); these calls then do nothing.

// Makes the block, or remakes it for another tunnel, before that tunnel's up. plane_hosts are
// the control planes' host names or IP literals, resolved now; config_path is the configuration
// of the tunnel to let through (its interface and endpoints), or nothing before the first one.
// Nothing on success, else why not. Blocks while names resolve and nft runs. Never throws.
std::optional<std::string> make_kill_switch(const TunnelEnv& env,
                                            const std::vector<std::string>& plane_hosts,
                                            const std::optional<std::string>& config_path);

// Lifts this process's block, whether or not it stands. Nothing on success, else why not.
// Never throws.
std::optional<std::string> lift_kill_switch(const TunnelEnv& env);

// Whether this process made a block that it has not lifted since: for the exit hook, which
// lifts it when the client ends without a quit. Any thread.
bool kill_switch_raised();

// Removes the nftables tables "{nft_owner}_*" that an earlier run of this program left (a block
// and tunnel guards of a process that was killed). Linux, run here only. Never throws.
void sweep_kolra_tables(const TunnelEnv& env);
