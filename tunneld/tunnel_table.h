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
#include "tunnel/tunnel_state.h"
#include "tunneld/caller.h"
#include "tunneld/interface_names.h"
#include "tunneld/tunnel_tools.h"

// What a member is told when another user's tunnel stands in the way of its own.
inline constexpr const char* ANOTHER_USERS_VPN = "Another user's VPN is active on this machine.";

// The tunnels and blocks that the service runs, on every system; what runs for them is the
// system's TunnelTools. A member names its tunnel; the service gives it an interface of its own
// (InterfaceNames) and answers only the member that brought it up about it, and an administrator,
// who may also take it down. Each member has one tunnel at a time, and neither a full tunnel (its
// routes take half of an address family or more) nor a block (tunnel/kill_switch.h) ever stands
// beside another user's tunnel or block. A member's block lets its tunnels through as they come
// up and stays while they go and come; it goes when lifted or with the connection that made it.
// Tool runs are queued per owner, so one member's slow tools delay only that member; the table
// itself is held only while it is read or changed. Every method is safe to call from any thread.
class TunnelTable {
  public:
    explicit TunnelTable(TunnelTools& tools);

    // Writes the configuration and brings the tunnel up (TunnelTools::up). Nothing on success,
    // else the error text for the reply.
    std::optional<std::string> up(const Caller& caller, const std::string& name,
                                  const std::string& config);
    // Takes the caller's tunnel of that name down; an administrator's, when it has none, another
    // user's of that name. "no tunnel {name}" when there is none to take.
    std::optional<std::string> down(const Caller& caller, const std::string& name);
    // [{"name", and the owner's field}] of the caller's tunnels; an administrator sees every one.
    nlohmann::json list(const Caller& caller);
    // The state of the caller's tunnel of that name; "no tunnel {name}" when the caller has none.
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

  private:
    enum class Stage { ComingUp, Up, GoingDown };
    struct Tunnel {
        std::string owner;
        std::string who;
        nlohmann::json listed_as;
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
        std::string who;
        std::vector<IpAddress> planes;
    };

    // Why the caller may not bring up a tunnel now, or nothing. Needs mutex_.
    std::optional<std::string> refusal_for(const Caller& caller, bool full) const;
    // Whether another user's tunnel or block stands. Needs mutex_.
    bool others_hold_any(const std::string& owner) const;
    // What the owner's block lets through now. Needs mutex_.
    BlockRules block_rules(const std::string& owner) const;
    // Lifts the owner's block and forgets it. Needs the owner's queue, not mutex_.
    void lift_block(const std::string& owner, const std::string& why);
    // Lifts the blocks that which picks, each in its owner's queue.
    void lift_blocks_where(const std::function<bool(const Block&)>& which, const std::string& why);
    // The caller's tunnel of that name that is up. Needs mutex_.
    Tunnels::iterator find(const Caller& caller, const std::string& name);
    // find, and for an administrator without one of its own another user's of that name.
    // Needs mutex_.
    Tunnels::iterator find_to_take_down(const Caller& caller, const std::string& name);
    // The lock that queues the tool runs of an owner.
    std::shared_ptr<std::mutex> queue_of(const std::string& owner);
    // Takes a tunnel that the caller has marked GoingDown down and forgets it.
    void take_down_and_forget(const std::string& interface, const std::string& why);

    TunnelTools& tools_;
    InterfaceNames names_;
    std::mutex mutex_;
    Tunnels tunnels_;
    std::map<std::string, Block> blocks_;  // by owner
    std::map<std::string, std::shared_ptr<std::mutex>> queues_;
};
