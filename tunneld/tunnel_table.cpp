#include "tunneld/tunnel_table.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <vector>

#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_guard.h"
#include "tunnel/wg_config_check.h"
#include "tunnel/wg_tools.h"
#include "tunneld/service_log.h"

namespace {

// Routes that take this much of an address family capture the machine's traffic as a default
// route does, whether written as /0 or as halves.
constexpr double FULL_TUNNEL_SHARE = 0.5;

void remove_file(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string by(uid_t uid) {
    return " (uid " + std::to_string(uid) + ")";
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

TunnelTable::TunnelTable(TunnelEnv env, std::string config_dir)
    : env_(std::move(env)), config_dir_(std::move(config_dir)) {}

std::optional<std::string> TunnelTable::refusal_for(const Caller& caller, bool full) const {
    for (const auto& [interface, tunnel] : tunnels_) {
        if (tunnel.uid == caller.uid) return "tunnel " + tunnel.name + " is up already";
    }
    for (const auto& [interface, tunnel] : tunnels_) {
        if (full || tunnel.full) return std::string(ANOTHER_USERS_VPN);
    }
    for (const auto& [uid, block] : blocks_) {
        if (uid != caller.uid) return std::string(ANOTHER_USERS_VPN);
    }
    return std::nullopt;
}

bool TunnelTable::others_hold_any(uid_t uid) const {
    for (const auto& [interface, tunnel] : tunnels_) {
        if (tunnel.uid != uid) return true;
    }
    for (const auto& [owner, block] : blocks_) {
        if (owner != uid) return true;
    }
    return false;
}

std::optional<std::string> TunnelTable::up(const Caller& caller, const std::string& name,
                                           const std::string& config) {
    const std::string interface = names_.for_caller(caller.uid, name);
    const auto summary = summary_of(config);
    const bool full = is_full_tunnel(summary);
    std::optional<BlockRules> blocked;
    {
        std::lock_guard lock(mutex_);
        if (auto refused = refusal_for(caller, full)) return refused;
        // wg-quick down after a failed up would remove an interface that someone else made.
        if (tunnel_interface_exists(env_, interface)) return "interface " + interface + " exists";
        tunnels_[interface] =
            Tunnel{caller.uid,
                   caller.connection,
                   name,
                   {},
                   full,
                   Stage::ComingUp,
                   summary ? peer_endpoints(*summary) : std::vector<UdpEndpoint>{}};
        if (blocks_.count(caller.uid)) blocked = block_rules(caller.uid);
    }
    std::string path;
    TunnelUpResult result{TunnelUp::Failed, "cannot write the configuration"};
    {
        std::lock_guard queue(*queue_of(caller.uid));
        try {
            // The block lets the tunnel through before it comes up.
            if (blocked) {
                if (auto failed = make_block(caller.uid, *blocked))
                    throw std::runtime_error(*failed);
            }
            path = write_tunnel_config(config_dir_, interface, config);
            // bring_tunnel_up runs wg-quick down and removes the file after a failure.
            result = bring_tunnel_up(env_, WG_QUICK_PATH, path);
        } catch (const std::exception& e) {
            result.reason = e.what();
            service_log(std::string("tunnel not brought up: ") + e.what());
        }
    }
    std::lock_guard lock(mutex_);
    if (result.status != TunnelUp::Ok) {
        tunnels_.erase(interface);
        service_log("tunnel " + name + " failed to come up" + by(caller.uid) + ": " +
                    result.reason);
        return "wg-quick up failed: " + result.reason;
    }
    Tunnel& tunnel = tunnels_.at(interface);
    tunnel.path = path;
    tunnel.stage = Stage::Up;
    service_log("tunnel " + name + " up on " + interface + by(caller.uid));
    return std::nullopt;
}

TunnelTable::Tunnels::iterator TunnelTable::find(const Caller& caller, const std::string& name) {
    for (auto it = tunnels_.begin(); it != tunnels_.end(); ++it) {
        if (it->second.uid == caller.uid && it->second.name == name &&
            it->second.stage == Stage::Up)
            return it;
    }
    return tunnels_.end();
}

std::optional<std::string> TunnelTable::down(const Caller& caller, const std::string& name) {
    std::string interface;
    {
        std::lock_guard lock(mutex_);
        const auto found = find(caller, name);
        if (found == tunnels_.end()) return "no tunnel " + name;
        found->second.stage = Stage::GoingDown;
        interface = found->first;
    }
    take_down_and_forget(interface, "taken down by its user");
    return std::nullopt;
}

std::variant<TunnelState, std::string> TunnelTable::state(const Caller& caller,
                                                          const std::string& name) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        const auto found = find(caller, name);
        if (found == tunnels_.end()) return "no tunnel " + name;
        path = found->second.path;
    }
    std::lock_guard queue(*queue_of(caller.uid));
    const TunnelStateRead read = read_tunnel_state(env_, WG_QUICK_PATH, path);
    if (read.state) return *read.state;
    return "the state of tunnel " + name + " cannot be read: " + read.failure;
}

bool TunnelTable::holds_any(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : tunnels_) {
        if (entry.second.connection == connection) return true;
    }
    for (const auto& [uid, block] : blocks_) {
        if (block.connection == connection) return true;
    }
    return false;
}

nlohmann::json TunnelTable::list(const Caller& caller) {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [interface, tunnel] : tunnels_) {
        if (tunnel.stage == Stage::Up && (caller.uid == 0 || caller.uid == tunnel.uid)) {
            out.push_back({{"name", tunnel.name}, {"uid", tunnel.uid}});
        }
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
            dropped.push_back(interface);
        }
    }
    for (const std::string& interface : dropped) {
        take_down_and_forget(interface, "its client's connection closed");
    }
    lift_blocks_where([connection](const Block& block) { return block.connection == connection; },
                      "its client's connection closed");
}

void TunnelTable::drop_all() {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto& [interface, tunnel] : tunnels_) {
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
        tunnel = tunnels_.at(interface);
    }
    {
        std::lock_guard queue(*queue_of(tunnel.uid));
        take_down(interface, tunnel.path);
    }
    std::lock_guard lock(mutex_);
    tunnels_.erase(interface);
    service_log("tunnel " + tunnel.name + " down on " + interface + by(tunnel.uid) + ": " + why);
}

void TunnelTable::sweep_left_behind() {
    std::error_code error;
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(config_dir_, error)) {
        if (entry.path().extension() == ".conf" && entry.is_regular_file(error)) {
            left.push_back(entry.path());
        }
    }
    for (const std::filesystem::path& path : left) {
        take_down(path.stem().string(), path.string());
        service_log("Stale tunnel " + path.stem().string() + " removed");
    }
    // A killed service leaves its blocks and guards standing.
    sweep_kolra_tables(env_);
}

std::shared_ptr<std::mutex> TunnelTable::queue_of(uid_t uid) {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[uid];
    if (!queue) queue = std::make_shared<std::mutex>();
    return queue;
}

void TunnelTable::take_down(const std::string& interface, const std::string& path) {
    try {
        run_wg_quick(env_, "down", path);
    } catch (const std::exception& e) {
        service_log("wg-quick down " + interface + ": " + e.what());
    }
    remove_file(path);
}
