#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tunnel/tool_env.h"
#include "tunneld/peer.h"

// The tunnels that the service runs, each with the uid that brought it up and the connection it
// came over. One wg-quick command runs at a time. Every method is safe to call from any thread.
class TunnelTable {
  public:
    TunnelTable(TunnelEnv env, std::string config_dir);

    // Refuses a name that is up already or names an existing interface; else writes the
    // configuration into the configuration directory and runs wg-quick up (after a failed or
    // timed-out up, wg-quick down runs and the file goes). Nothing on success, else the error
    // text for the reply.
    std::optional<std::string> up(const Caller& caller, const std::string& name,
                                  const std::string& config);
    // Takes the tunnel down when the caller brought it up or is root.
    std::optional<std::string> down(const Caller& caller, const std::string& name);
    // [{"name","uid"}] of the caller's tunnels; root sees every tunnel.
    nlohmann::json list(const Caller& caller);

    // True while a tunnel brought up over the connection is up.
    bool holds_any(std::uint64_t connection);
    // Takes down the tunnels brought up over a connection, once it has closed.
    void drop_connection(std::uint64_t connection);
    // Takes every tunnel down, when the service stops.
    void drop_all();
    // Takes down and removes the configuration files that an earlier run left behind.
    void sweep_left_behind();

  private:
    struct Tunnel {
        uid_t uid;
        std::uint64_t connection;
        std::string path;
    };
    void take_down(const std::string& name, const std::string& path);

    TunnelEnv env_;
    std::string config_dir_;
    std::mutex mutex_;
    std::map<std::string, Tunnel> tunnels_;
};
