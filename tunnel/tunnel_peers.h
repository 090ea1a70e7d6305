#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tunnel/nft_rules.h"
#include "tunnel/tool_env.h"
#include "tunnel/wg_config_check.h"

// What a tunnel's configuration says of its peers, and the keepalives a tunnel's peers get after
// its up, on every system.

// The configuration file at path (UTF-8) as read_wg_config reads it, or nothing.
std::optional<WgConfigSummary> read_config_file(const std::string& path);

// The peers' endpoints that are IP literals.
std::vector<UdpEndpoint> peer_endpoints(const WgConfigSummary& summary);

// "{wg_tool} set {interface} peer {key} persistent-keepalive 25" for each peer without
// keepalives, so that a lost tunnel shows as silence. False when one could not be set. Never
// throws.
bool keep_peers_alive(const TunnelEnv& env, const std::string& wg_tool,
                      const std::string& interface, const WgConfigSummary& summary);
