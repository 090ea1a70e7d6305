#pragma once

#include <optional>
#include <string>

#include "tunnel/nft_rules.h"
#include "tunnel/tunnel_state.h"

// What the service does to its tunnels on one system: wg-quick and nftables on Linux
// (wg_quick_tools.h), WireGuard's tunnel services on Windows (wireguard_tools.h). The table of
// tunnels (tunnel_table.h) calls them in the owner's queue, never twice at once for one owner.
class TunnelTools {
  public:
    struct Up {
        std::string path;                    // the tunnel's configuration file, once it is up
        std::optional<std::string> failure;  // why it is not, for the caller; nothing is left then
    };

    virtual ~TunnelTools() = default;
    // Whether an interface (on Windows a tunnel service) of that name is there now.
    virtual bool exists(const std::string& interface) = 0;
    // Writes config for the interface and brings the tunnel up. When block is given the owner's
    // block is remade with it first, so that it lets the tunnel through.
    virtual Up up(const std::string& interface, const std::string& config, const std::string& owner,
                  const std::optional<BlockRules>& block) = 0;
    // Takes the tunnel down and deletes its configuration file; failures are logged.
    virtual void down(const std::string& interface, const std::string& path) = 0;
    virtual TunnelStateRead state(const std::string& interface, const std::string& path) = 0;
    // Makes or remakes the owner's block with rules; nothing on success, else why not. Lifts it,
    // logging a failure.
    virtual std::optional<std::string> make_block(const std::string& owner,
                                                  const BlockRules& rules) = 0;
    virtual void lift_block(const std::string& owner) = 0;
};
