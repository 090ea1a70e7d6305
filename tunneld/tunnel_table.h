#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tunnel/ip_address.h"
#include "tunnel/nft_rules.h"
#include "tunnel/tool_env.h"
#include "tunnel/tunnel_state.h"
#include "tunneld/interface_names.h"
#include "tunneld/peer.h"

// What a member is told when another user's tunnel stands in the way of its own.
inline constexpr const char* ANOTHER_USERS_VPN = "Another user's VPN is active on this machine.";

// The tunnels and blocks that the service runs. A member names its tunnel; the service gives it
// an interface of its own (InterfaceNames) and answers only the member that brought it up about
// it. Each member has one tunnel at a time, and neither a full tunnel (its routes take half of an
// address family or more) nor a block (tunnel/kill_switch.h) ever stands beside another user's
// tunnel or block. A member's block lets its tunnels through as they come up and stays while
// they go and come; it goes when lifted or with the connection that made it. Tool runs are
// queued per uid, so one member's slow tools delay only that member; the table itself is held
// only while it is read or changed. Every method is safe to call from any thread.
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
    // The state of the caller's tunnel of that name, read with wg; "no tunnel {name}" when the
    // caller has none.
    std::variant<TunnelState, std::string> state(const Caller& caller, const std::string& name);
    // Makes or remakes the caller's block with the control planes' addresses; lifts it.
    std::optional<std::string> block(const Caller& caller, const std::vector<std::string>& planes);
    std::optional<std::string> unblock(const Caller& caller);

    // True while a tunnel brought up or a block made over the connection stands.
    bool holds_any(std::uint64_t connection);
    // Takes down the tunnels brought up over a connection, and lifts its block, once it has
    // closed.
    void drop_connection(std::uint64_t connection);
    // Takes every tunnel down and lifts every block, when the service stops.
    void drop_all();
    // Takes down and removes the configuration files that an earlier run left behind, and its
    // nftables tables.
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
        std::vector<UdpEndpoint> endpoints;
    };
    using Tunnels = std::map<std::string, Tunnel>;  // by interface
    struct Block {
        std::uint64_t connection;
        std::vector<IpAddress> planes;
    };

    // Why the caller may not bring up a tunnel now, or nothing. Needs mutex_.
    std::optional<std::string> refusal_for(const Caller& caller, bool full) const;
    // Whether another user's tunnel or block stands. Needs mutex_.
    bool others_hold_any(uid_t uid) const;
    // What the uid's block lets through now. Needs mutex_.
    BlockRules block_rules(uid_t uid) const;
    // Makes the uid's block as block_rules says; the failure, or nothing. Needs the uid's queue.
    std::optional<std::string> make_block(uid_t uid, const BlockRules& rules);
    // Lifts the uid's block and forgets it. Needs the uid's queue, not mutex_.
    void lift_block(uid_t uid, const std::string& why);
    // Lifts the blocks that which picks, each in its owner's queue.
    void lift_blocks_where(const std::function<bool(const Block&)>& which, const std::string& why);
    std::string block_table(uid_t uid) const;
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
    std::map<uid_t, Block> blocks_;
    std::map<uid_t, std::shared_ptr<std::mutex>> queues_;
};
