/*
 * Runs each WireGuard tunnel as a Windows service installed from its own configuration file. An up
 * writes the file, installs the service from it and then sets keepalives. A failed up and the
 * sweep at start both go through down, which takes away the service and then the file. The object
 * keeps no list of its tunnels in memory, so the sweep learns their names from the files in
 * config_dir_.
 */
#include "tunneld/wireguard_tools.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/utf8_path.h"
#include "tunnel/tool_output.h"
#include "tunnel/tunnel_peers.h"
#include "tunnel/wg_tools.h"
#include "tunneld/service_log.h"

namespace {

constexpr int UNINSTALL_TIMEOUT_S = 10;
// The tunnels that earlier versions of the client made under fixed names.
const std::vector<std::string> LEGACY_TUNNELS = {"klro", "wg_klro"};

// Errors are dropped, so a file that is already gone or cannot be deleted does not stop a
// teardown.
void remove_file(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(utf8_path(path), ignored);
}

// The tool's own failure line passes through without_secrets before it goes into up's error text.
// When there is no such line, an exit code of 5 gives "exit status 5".
std::string failure_of(const ToolResult& result) {
    const std::string line = tool_failure_line(result.output);
    if (!line.empty()) return without_secrets(line);
    return "exit status " + std::to_string(result.exit_code);
}

// The names of the configuration files in dir, "{name}.conf", in name order.
std::vector<std::string> recorded_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // Because the error code is passed in, a directory that cannot be opened yields no entries
    // instead of an exception. A cut write such as "a.conf.tmp-1" has the extension ".tmp-1", so
    // it is not taken for a tunnel here.
    for (const auto& entry : std::filesystem::directory_iterator(utf8_path(dir), error)) {
        if (entry.path().extension() == ".conf" && entry.is_regular_file(error))
            names.push_back(utf8_of(entry.path().stem()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A write that was cut short leaves its private key in a file of its own, "{name}.conf.tmp-*".
void remove_cut_writes(const std::string& dir) {
    std::error_code error;
    // The paths are gathered first because it is unspecified whether a directory iterator notices
    // files deleted during its walk.
    std::vector<std::filesystem::path> cut;
    for (const auto& entry : std::filesystem::directory_iterator(utf8_path(dir), error)) {
        if (utf8_of(entry.path().filename()).find(".conf.tmp-") != std::string::npos)
            cut.push_back(entry.path());
    }
    for (const auto& path : cut) std::filesystem::remove(path, error);
}

}  // namespace

WireGuardTools::WireGuardTools(TunnelEnv env, std::string config_dir)
    : env_(std::move(env)), config_dir_(std::move(config_dir)) {}

bool WireGuardTools::exists(const std::string& interface) {
    return tunnel_interface_exists(env_, interface);
}

TunnelTools::Up WireGuardTools::up(const std::string& interface, const std::string& config,
                                   const std::string&, const std::optional<BlockRules>&) {
    // Stays empty until the file has been written, which tells the failure path below whether
    // there is anything to take down.
    std::string path;
    std::string failure;
    try {
        path = write_tunnel_config(config_dir_, interface, config);
        const ToolResult installed = install_tunnel_service(env_, env_.wireguard_exe, path);
        if (installed.exit_code == 0) {
            // Keepalives are set on the interface, so they wait for the install. If setting them
            // returns false, that is only logged and the tunnel stays up.
            const auto summary = read_config_file(path);
            if (summary &&
                !keep_peers_alive(env_, wg_tool_for(env_.wireguard_exe), interface, *summary))
                service_log("keepalive not set on " + interface);
            return {path, std::nullopt};
        }
        failure = failure_of(installed);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The service was not there before this up, so whatever stands now is this up's own.
    if (!path.empty()) down(interface, path);
    return {{}, "wireguard.exe /installtunnelservice failed: " + failure};
}

void WireGuardTools::down(const std::string& interface, const std::string& path) {
    try {
        uninstall_tunnel_service(env_, env_.wireguard_exe, interface, UNINSTALL_TIMEOUT_S);
        stop_tunnel_service(env_, interface);
    } catch (const ToolError& e) {
        service_log("tunnel service " + interface + " not removed: " + e.what());
    }
    remove_file(path);
}

TunnelStateRead WireGuardTools::state(const std::string&, const std::string& path) {
    return read_tunnel_state(env_, env_.wireguard_exe, path);
}

// Sets nothing up and answers with the same text on each call, which leaves lift_block nothing to
// undo.
std::optional<std::string> WireGuardTools::make_block(const std::string&, const BlockRules&) {
    return std::string("WireGuard blocks untunnelled traffic itself on this system");
}

void WireGuardTools::lift_block(const std::string&) {}

void WireGuardTools::sweep_left_behind() {
    // Read in full before the first down, which deletes the files these names come from.
    std::vector<std::string> swept = recorded_names(config_dir_);
    for (const std::string& name : swept) {
        down(name, utf8_of(utf8_path(config_dir_) / utf8_path(name + ".conf")));
        service_log("Stale tunnel " + name + " removed");
    }
    remove_cut_writes(config_dir_);
    for (const std::string& name : LEGACY_TUNNELS) {
        // Added before the check for existence, so the listing below counts the name as handled
        // either way.
        swept.push_back(name);
        if (!exists(name)) continue;
        down(name, {});
        service_log("Stale tunnel " + name + " removed");
    }
    try {
        for (const std::string& name : list_tunnel_services(env_)) {
            if (std::find(swept.begin(), swept.end(), name) != swept.end()) continue;
            service_log("Tunnel service WireGuardTunnel$" + name +
                        " left alone: the Kolra tunnel service did not make it");
        }
    } catch (const ToolError& e) {
        service_log(std::string("tunnel services not listed: ") + e.what());
    }
}
