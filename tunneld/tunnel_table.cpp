/*
 * Moves each tunnel through its stages in the table, while the tools that bring it up, take it
 * down or read its state run outside mutex_. up enters a tunnel as ComingUp, then marks it Up or
 * erases it; the ways down mark it GoingDown and leave the rest to take_down_and_forget. Tool runs
 * hold the owner's queue instead. mutex_ may be taken while a queue is held, never the other way
 * round, or two threads could wait for each other.
 */
#include "tunneld/tunnel_table.h"

#include <variant>
#include <vector>

#include "tunnel/tunnel_peers.h"
#include "tunnel/wg_config_check.h"
#include "tunneld/service_log.h"

namespace {

// Routes that take this much of an address family capture the machine's traffic as a default
// route does, whether written as /0 or as halves.
constexpr double FULL_TUNNEL_SHARE = 0.5;

std::string by(const std::string& who) {
    return " (" + who + ")";
}

std::optional<WgConfigSummary> summary_of(const std::string& config) {
    auto read = read_wg_config(config);
    if (auto* summary = std::get_if<WgConfigSummary>(&read)) return std::move(*summary);
    return std::nullopt;
}

bool is_full_tunnel(const std::optional<WgConfigSummary>& summary) {
    if (!summary) return false;
    std::vector<IpPrefix> routes;
    for (const WgPeerConfig& peer : summary->peers) {
        routes.insert(routes.end(), peer.allowed_ips.begin(), peer.allowed_ips.end());
    }
    return routed_share(routes, false) >= FULL_TUNNEL_SHARE ||
           routed_share(routes, true) >= FULL_TUNNEL_SHARE;
}

}  // namespace

TunnelTable::TunnelTable(TunnelTools& tools) : tools_(tools) {}

// Tunnels count in every stage, so one that is still coming up or going down refuses a new one as
// well.
std::optional<std::string> TunnelTable::refusal_for(const Caller& caller, bool full) const {
    for (const auto& [interface, tunnel] : tunnels_) {
        if (tunnel.owner == caller.owner) return "tunnel " + tunnel.name + " is up already";
    }
    // Any tunnel met here is another user's, as the loop above has returned for the caller's own.
    // Two users' partial tunnels may stand together; one full tunnel on either side is enough to
    // refuse.
    for (const auto& [interface, tunnel] : tunnels_) {
        if (full || tunnel.full) return std::string(ANOTHER_USERS_VPN);
    }
    // Another user's block refuses even a partial tunnel, while the caller's own block does not.
    for (const auto& [owner, block] : blocks_) {
        if (owner != caller.owner) return std::string(ANOTHER_USERS_VPN);
    }
    return std::nullopt;
}

// Stricter than refusal_for: another user's partial tunnel counts as well.
bool TunnelTable::others_hold_any(const std::string& owner) const {
    for (const auto& [interface, tunnel] : tunnels_) {
        if (tunnel.owner != owner) return true;
    }
    for (const auto& [holder, block] : blocks_) {
        if (holder != owner) return true;
    }
    return false;
}

std::optional<std::string> TunnelTable::up(const Caller& caller, const std::string& name,
                                           const std::string& config) {
    const std::string interface = names_.for_caller(caller.owner, name);
    const auto summary = summary_of(config);
    const bool full = is_full_tunnel(summary);
    std::optional<BlockRules> blocked;
    {
        // The check and the new entry share one hold of mutex_, so two callers cannot both pass
        // refusal_for. The ComingUp entry then keeps the place while the tools run.
        std::lock_guard lock(mutex_);
        if (auto refused = refusal_for(caller, full)) return refused;
        // Taking down after a failed up would remove an interface that someone else made.
        if (tools_.exists(interface)) return "interface " + interface + " exists";
        tunnels_[interface] =
            Tunnel{caller.owner,
                   caller.who,
                   caller.listed_as,
                   caller.connection,
                   name,
                   {},
                   full,
                   Stage::ComingUp,
                   summary ? peer_endpoints(*summary) : std::vector<UdpEndpoint>{}};
        // Worked out after the entry is in, so that the rules include the new tunnel's interface
        // and endpoints.
        if (blocks_.count(caller.owner)) blocked = block_rules(caller.owner);
    }
    TunnelTools::Up result;
    {
        std::lock_guard queue(*queue_of(caller.owner));
        result = tools_.up(interface, config, caller.owner, blocked);
    }
    std::lock_guard lock(mutex_);
    if (result.failure) {
        // Frees the member's one place; otherwise its next attempt would be refused as "up
        // already".
        tunnels_.erase(interface);
        service_log("tunnel " + name + " failed to come up" + by(caller.who) + ": " +
                    *result.failure);
        return result.failure;
    }
    // The entry is still there, because the ways down pick only tunnels that are Up and so leave a
    // ComingUp one alone.
    Tunnel& tunnel = tunnels_.at(interface);
    tunnel.path = result.path;
    tunnel.stage = Stage::Up;
    service_log("tunnel " + name + " up on " + interface + by(caller.who));
    return std::nullopt;
}

// A tunnel that is coming up or going down is not found, so down and state answer "no tunnel" for
// it.
TunnelTable::Tunnels::iterator TunnelTable::find(const Caller& caller, const std::string& name) {
    for (auto it = tunnels_.begin(); it != tunnels_.end(); ++it) {
        if (it->second.owner == caller.owner && it->second.name == name &&
            it->second.stage == Stage::Up)
            return it;
    }
    return tunnels_.end();
}

TunnelTable::Tunnels::iterator TunnelTable::find_to_take_down(const Caller& caller,
                                                              const std::string& name) {
    const auto own = find(caller, name);
    if (own != tunnels_.end() || !caller.admin) return own;
    // When several users have a tunnel of that name, the first by interface name is taken.
    for (auto it = tunnels_.begin(); it != tunnels_.end(); ++it) {
        if (it->second.name == name && it->second.stage == Stage::Up) return it;
    }
    return tunnels_.end();
}

std::optional<std::string> TunnelTable::down(const Caller& caller, const std::string& name) {
    std::string interface;
    {
        std::lock_guard lock(mutex_);
        const auto found = find_to_take_down(caller, name);
        if (found == tunnels_.end()) return "no tunnel " + name;
        // Marked before mutex_ is let go, so that a second down, drop_connection or drop_all
        // passes it over and it is taken down once.
        found->second.stage = Stage::GoingDown;
        interface = found->first;
    }
    take_down_and_forget(interface, "taken down by " + caller.who);
    return std::nullopt;
}

std::variant<TunnelState, std::string> TunnelTable::state(const Caller& caller,
                                                          const std::string& name) {
    std::string interface;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        const auto found = find(caller, name);
        if (found == tunnels_.end()) return "no tunnel " + name;
        // Copied, because the entry may be erased once mutex_ is let go, for instance while this
        // call waits in the queue.
        interface = found->first;
        path = found->second.path;
    }
    std::lock_guard queue(*queue_of(caller.owner));
    const TunnelStateRead read = tools_.state(interface, path);
    if (read.state) return *read.state;
    return "the state of tunnel " + name + " cannot be read: " + read.failure;
}

// Counts tunnels in every stage, also one that is still coming up or going down.
bool TunnelTable::holds_any(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : tunnels_) {
        if (entry.second.connection == connection) return true;
    }
    for (const auto& [owner, block] : blocks_) {
        if (block.connection == connection) return true;
    }
    return false;
}

nlohmann::json TunnelTable::list(const Caller& caller) {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [interface, tunnel] : tunnels_) {
        if (tunnel.stage != Stage::Up || (!caller.admin && caller.owner != tunnel.owner)) continue;
        // A copy, so adding the name leaves the stored listed_as as it was.
        nlohmann::json entry = tunnel.listed_as;
        entry["name"] = tunnel.name;
        out.push_back(entry);
    }
    return out;
}

void TunnelTable::drop_connection(std::uint64_t connection) {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto& [interface, tunnel] : tunnels_) {
            if (tunnel.connection != connection || tunnel.stage != Stage::Up) continue;
            tunnel.stage = Stage::GoingDown;
            // Only collected here: take_down_and_forget locks mutex_ itself, and it erases from
            // the map that this loop walks.
            dropped.push_back(interface);
        }
    }
    for (const std::string& interface : dropped) {
        take_down_and_forget(interface, "its client's connection closed");
    }
    // Comes after the tunnels, so the connection's block still stands while they go down.
    lift_blocks_where([connection](const Block& block) { return block.connection == connection; },
                      "its client's connection closed");
}

void TunnelTable::drop_all() {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto& [interface, tunnel] : tunnels_) {
            // A tunnel already marked GoingDown is left to the thread that marked it.
            if (tunnel.stage != Stage::Up) continue;
            tunnel.stage = Stage::GoingDown;
            dropped.push_back(interface);
        }
    }
    for (const std::string& interface : dropped) {
        take_down_and_forget(interface, "the service stops");
    }
    lift_blocks_where([](const Block&) { return true; }, "the service stops");
}

void TunnelTable::take_down_and_forget(const std::string& interface, const std::string& why) {
    Tunnel tunnel;
    {
        std::lock_guard lock(mutex_);
        // The entry must exist, which holds because the caller marked it GoingDown and nobody else
        // then erases it. The copy serves the tool run and the log line after the entry is gone.
        tunnel = tunnels_.at(interface);
    }
    {
        std::lock_guard queue(*queue_of(tunnel.owner));
        tools_.down(interface, tunnel.path);
    }
    std::lock_guard lock(mutex_);
    // Erased only after the tools have finished, so the owner cannot bring up its next tunnel
    // while this one is still being removed.
    tunnels_.erase(interface);
    service_log("tunnel " + tunnel.name + " down on " + interface + by(tunnel.who) + ": " + why);
}

// Locks mutex_, so it must not be called with that held. Callers lock the mutex through a
// temporary pointer, so it stays alive only because queues_ keeps it; erasing an entry could
// destroy a mutex in use.
std::shared_ptr<std::mutex> TunnelTable::queue_of(const std::string& owner) {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[owner];
    if (!queue) queue = std::make_shared<std::mutex>();
    return queue;
}
