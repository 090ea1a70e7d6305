/*
 * Reads a tunnel's configuration file into a WgConfigSummary, and draws from such a summary the
 * peers' literal endpoints and the wg commands that give peers a keepalive. The latter two work on
 * the summary alone and do not read the file.
 */
#include "tunnel/tunnel_peers.h"

#include <fstream>
#include <sstream>
#include <variant>

#include "base/utf8_path.h"
#include "tunnel/wg_tools.h"

namespace {

constexpr int COMMAND_TIMEOUT_S = 10;
constexpr int KEEPALIVE_S = 25;

}  // namespace

std::optional<WgConfigSummary> read_config_file(const std::string& path) {
    std::ifstream file(utf8_path(path), std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    auto read = read_wg_config(text.str());
    if (auto* summary = std::get_if<WgConfigSummary>(&read)) return std::move(*summary);
    // The text of a refusal is dropped here, so a refused file looks the same to the caller as one
    // that cannot be opened.
    return std::nullopt;
}

std::vector<UdpEndpoint> peer_endpoints(const WgConfigSummary& summary) {
    std::vector<UdpEndpoint> endpoints;
    for (const WgPeerConfig& peer : summary.peers) {
        // A host name is skipped, not resolved.
        if (const auto address = parse_ip_address(peer.endpoint_host)) {
            endpoints.push_back({*address, peer.endpoint_port});
        }
    }
    return endpoints;
}

bool keep_peers_alive(const TunnelEnv& env, const std::string& wg_tool,
                      const std::string& interface, const WgConfigSummary& summary) {
    bool all_set = true;
    for (const WgPeerConfig& peer : summary.peers) {
        if (peer.keepalive) continue;
        try {
            // The command stands left of && so that it runs for this peer even after an earlier
            // one failed.
            all_set = run_tool(env, wg_tool,
                               {"set", interface, "peer", peer.public_key, "persistent-keepalive",
                                std::to_string(KEEPALIVE_S)},
                               COMMAND_TIMEOUT_S)
                              .exit_code == 0 &&
                      all_set;
        } catch (const ToolError&) {
            all_set = false;
        }
    }
    return all_set;
}
