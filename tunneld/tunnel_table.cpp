#include "tunneld/tunnel_table.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tunnel/wg_tools.h"
#include "tunneld/service_log.h"

namespace {

void remove_file(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::string by(const Caller& caller) {
    return " (uid " + std::to_string(caller.uid) + ")";
}

}  // namespace

TunnelTable::TunnelTable(TunnelEnv env, std::string config_dir)
    : env_(std::move(env)), config_dir_(std::move(config_dir)) {}

std::optional<std::string> TunnelTable::up(const Caller& caller, const std::string& name,
                                           const std::string& config) {
    std::lock_guard lock(mutex_);
    if (tunnels_.count(name)) return "tunnel " + name + " is already up";
    // wg-quick down after a failed up would remove an interface that someone else made.
    if (env_.file_exists("/sys/class/net/" + name)) return "interface " + name + " exists";
    std::string path;
    try {
        path = write_tunnel_config(config_dir_, name, config);
    } catch (const std::exception& e) {
        service_log(std::string("cannot write a configuration: ") + e.what());
        return std::string("cannot write the configuration");
    }
    const TunnelUpResult result = bring_tunnel_up(env_, WG_QUICK_PATH, path);
    // bring_tunnel_up has run wg-quick down and removed the file then.
    if (result.status != TunnelUp::Ok) {
        service_log("tunnel " + name + " failed to come up" + by(caller) + ": " + result.reason);
        return "wg-quick up failed: " + result.reason;
    }
    tunnels_[name] = Tunnel{caller.uid, caller.connection, path};
    service_log("tunnel " + name + " up" + by(caller));
    return std::nullopt;
}

std::optional<std::string> TunnelTable::down(const Caller& caller, const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = tunnels_.find(name);
    if (found == tunnels_.end()) return "no tunnel " + name;
    if (caller.uid != 0 && caller.uid != found->second.uid) {
        service_log("refused to take down tunnel " + name + by(caller));
        return "tunnel " + name + " belongs to another user";
    }
    take_down(name, found->second.path);
    tunnels_.erase(found);
    service_log("tunnel " + name + " down" + by(caller));
    return std::nullopt;
}

bool TunnelTable::holds_any(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : tunnels_) {
        if (entry.second.connection == connection) return true;
    }
    return false;
}

nlohmann::json TunnelTable::list(const Caller& caller) {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [name, tunnel] : tunnels_) {
        if (caller.uid == 0 || caller.uid == tunnel.uid) {
            out.push_back({{"name", name}, {"uid", tunnel.uid}});
        }
    }
    return out;
}

void TunnelTable::drop_connection(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    for (auto it = tunnels_.begin(); it != tunnels_.end();) {
        if (it->second.connection != connection) {
            ++it;
            continue;
        }
        take_down(it->first, it->second.path);
        service_log("tunnel " + it->first + " down: its client's connection closed");
        it = tunnels_.erase(it);
    }
}

void TunnelTable::drop_all() {
    std::lock_guard lock(mutex_);
    for (const auto& [name, tunnel] : tunnels_) {
        take_down(name, tunnel.path);
        service_log("tunnel " + name + " down: the service stops");
    }
    tunnels_.clear();
}

void TunnelTable::sweep_left_behind() {
    std::lock_guard lock(mutex_);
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
}

void TunnelTable::take_down(const std::string& name, const std::string& path) {
    try {
        run_wg_quick(env_, "down", path);
    } catch (const std::exception& e) {
        service_log("wg-quick down " + name + ": " + e.what());
    }
    remove_file(path);
}
