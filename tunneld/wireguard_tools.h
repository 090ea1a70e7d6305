#pragma once

#include <string>

#include "tunnel/tool_env.h"
#include "tunneld/tunnel_tools.h"

// The service's tunnels on Windows. Each configuration is written to "{interface}.conf" in the
// service's own directory, whose files are also the record of the tunnels it made, and installed
// with env.wireguard_exe as WireGuard's tunnel service "WireGuardTunnel${interface}"; its peers
// then get keepalives and its state is read with wg.exe beside it. WireGuard blocks untunnelled
// traffic itself while a tunnel routes all of it, so there is no block of the service's own.
// The commands run through env's runner, so that their order shows on Linux too.
class WireGuardTools : public TunnelTools {
  public:
    WireGuardTools(TunnelEnv env, std::string config_dir);

    bool exists(const std::string& interface) override;
    Up up(const std::string& interface, const std::string& config, const std::string& owner,
          const std::optional<BlockRules>& block) override;
    // /uninstalltunnelservice (10 s), then net stop unless that failed; the file goes in any
    // case.
    void down(const std::string& interface, const std::string& path) override;
    TunnelStateRead state(const std::string& interface, const std::string& path) override;
    std::optional<std::string> make_block(const std::string& owner,
                                          const BlockRules& rules) override;
    void lift_block(const std::string& owner) override;

    // At the service's start: takes down each tunnel recorded in its directory (a killed
    // service's) and deletes its file, and the tunnels that earlier clients made under the fixed
    // names "klro" and "wg_klro", logging "Stale tunnel {name} removed"; then logs every other
    // tunnel service that sc lists as left alone. Touches no tunnel that Kolra did not make.
    void sweep_left_behind();

  private:
    TunnelEnv env_;
    std::string config_dir_;
};
