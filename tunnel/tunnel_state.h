#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/tool_env.h"

// What a tunnel says of itself, read through the same tool path as its up and down: "wg show
// {name} dump" (through the tunnel service when it is used; wg.exe on Windows).
struct TunnelState {
    bool present = false;               // the interface (on Windows the tunnel) is there
    std::int64_t latest_handshake = 0;  // Unix seconds of the newest handshake; 0 for none
    std::uint64_t rx_bytes = 0;         // received over all peers
    std::uint64_t tx_bytes = 0;         // sent over all peers
    bool keepalive = false;             // every peer sends keepalives

    bool operator==(const TunnelState&) const = default;
};

struct TunnelStateRead {
    std::optional<TunnelState> state;  // nothing when it could not be read
    std::string failure;               // why not, without a key
};

// wg's dump of one interface: its own line (which holds the private key, and is passed over)
// and one line per peer of eight tab-separated fields. Nothing when it is not that.
std::optional<TunnelState> parse_wg_dump(std::string_view dump);

// wg (or wg.exe beside WIREGUARD_EXE), "show {name} dump", 10 s.
ToolResult show_tunnel_dump(const TunnelEnv& env, const std::string& wg_tool,
                            const std::string& name);

// The state of the tunnel of config_path. A tunnel whose interface is not there reads as not
// present without running anything; a failed read of one that is there gives the tool's reason.
// Through the tunnel service the service reads it. Never throws.
TunnelStateRead read_tunnel_state(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                                  const std::string& config_path);
