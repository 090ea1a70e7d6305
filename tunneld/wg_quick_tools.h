#pragma once

#include <string>

#include "tunnel/tool_env.h"
#include "tunneld/tunnel_tools.h"

// The service's tunnels on Linux: each configuration written to "{interface}.conf" in the
// service's own directory and brought up with wg-quick as the client does it (bring_tunnel_up:
// the DNS check, the guard, keepalives, and a down after a failed up), a member's block an
// nftables table "{nft_owner}_block_{owner}".
class WgQuickTools : public TunnelTools {
  public:
    WgQuickTools(TunnelEnv env, std::string config_dir);

    bool exists(const std::string& interface) override;
    Up up(const std::string& interface, const std::string& config, const std::string& owner,
          const std::optional<BlockRules>& block) override;
    void down(const std::string& interface, const std::string& path) override;
    TunnelStateRead state(const std::string& interface, const std::string& path) override;
    std::optional<std::string> make_block(const std::string& owner,
                                          const BlockRules& rules) override;
    void lift_block(const std::string& owner) override;

    // Takes down and removes the configuration files that an earlier run left behind, and its
    // nftables tables.
    void sweep_left_behind();

  private:
    std::string block_table(const std::string& owner) const;

    TunnelEnv env_;
    std::string config_dir_;
};
