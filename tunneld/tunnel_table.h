#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tunnel/tool_env.h"
#include "tunneld/interface_names.h"
#include "tunneld/peer.h"

// What a member is told when another user's tunnel stands in the way of its own.
inline constexpr const char* ANOTHER_USERS_VPN = "Another user's VPN is active on this machine.";

// The tunnels that the service runs. A member names its tunnel; the service gives it an
// interface of its own (InterfaceNames) and answers only the member that brought it up about
// it. Each member has one tunnel at a time, and a full tunnel (its routes take half of an
// address family or more) never stands beside another user's tunnel. Tool runs are queued per
// uid, so one member's slow tools delay only that member; the table itself is held only while
// it is read or changed. Every method is safe to call from any thread.
class TunnelTable {
  public:
    TunnelTable(TunnelEnv env, std::string config_dir);

    // Writes the configuration into the configuration directory as "{interface}.conf" and
    // brings it up with wg-quick (after a failed or timed-out up, wg-quick down runs and the
    // file goes). Nothing on success, else the error text for the reply.
    std::optional<std::string> up(const Caller& caller, const std::string& name,
                                  const std::string& config);
    // Takes the caller's tunnel of that name down; "no tunnel {name}" when the caller has none.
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
    enum class Stage { ComingUp, Up, GoingDown };
    struct Tunnel {
        uid_t uid;
        std::uint64_t connection;
        std::string name;
        std::string path;
        bool full;
        Stage stage;
    };
    using Tunnels = std::map<std::string, Tunnel>;  // by interface

    // Why the caller may not bring up a tunnel now, or nothing. Needs mutex_.
    std::optional<std::string> refusal_for(const Caller& caller, bool full) const;
    Tunnels::iterator find(const Caller& caller, const std::string& name);
    // The lock that queues the tool runs of uid.
    std::shared_ptr<std::mutex> queue_of(uid_t uid);
    // Takes a tunnel that the caller has marked GoingDown down and forgets it.
    void take_down_and_forget(const std::string& interface, const std::string& why);
    void take_down(const std::string& interface, const std::string& path);

    TunnelEnv env_;
    std::string config_dir_;
    InterfaceNames names_;
    std::mutex mutex_;
    Tunnels tunnels_;
    std::map<uid_t, std::shared_ptr<std::mutex>> queues_;
};
