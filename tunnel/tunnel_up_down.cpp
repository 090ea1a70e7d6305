#include <QFile>
#include <QString>

#include "base/debug_log.h"
#include "tunnel/tool_output.h"
#include "tunnel/tunnel_guard.h"
#include "tunnel/tunnel_peers.h"
#include "tunnel/tunnel_route.h"
#include "tunnel/wg_tools.h"

namespace {

constexpr int UNINSTALL_TIMEOUT_S = 10;

// The configuration file holds the private key: it goes as soon as its tunnel is down.
void remove_file(const std::string& path) {
    QFile::remove(QString::fromStdString(path));
}

TunnelUpResult from_result(const ToolResult& result) {
    if (result.exit_code == 0) return {TunnelUp::Ok, ""};
    const std::string line = tool_failure_line(result.output);
    if (!line.empty()) return {TunnelUp::Failed, without_secrets(line)};
    return {TunnelUp::Failed, "exit status " + std::to_string(result.exit_code)};
}

TunnelUpResult try_tunnel_up(const TunnelEnv& env, const std::shared_ptr<TunnelService>& service,
                             const std::string& wg_path, const std::string& path) {
    try {
        if (service) return from_result(service->run_tunnel("up", path));
        if (is_service_manager(wg_path))
            return from_result(install_tunnel_service(env, wg_path, path));
        return from_result(run_wg_quick(env, "up", path));
    } catch (const std::exception& e) {
        return {TunnelUp::Failed, e.what()};
    } catch (...) {
        return {TunnelUp::Failed, "unknown failure"};
    }
}

// Before wg-quick runs here: DNS must be settable, and the tunnel's guard stands. Nothing when
// the tunnel may come up, else why not; nothing is left standing then.
std::optional<std::string> prepare_wg_quick(const TunnelEnv& env, const std::string& path) {
    const auto summary = read_config_file(path);
    if (!summary) return std::nullopt;
    if (auto refused = dns_refusal(env, *summary)) return refused;
    try {
        if (auto failed = raise_guard(env, tunnel_name(path), *summary)) return failed;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// wg-quick's down run here. One that finds the interface gone already leaves nothing of wg-quick's
// behind either, and the tunnel's guard goes with it.
void wg_quick_down(const TunnelEnv& env, const std::string& config_path) {
    const std::string name = tunnel_name(config_path);
    const auto summary = read_config_file(config_path);
    try {
        const ToolResult down = run_wg_quick(env, "down", config_path);
        if (down.exit_code != 0 && !tunnel_interface_exists(env, name))
            clear_wg_quick_leftovers(env, name, summary);
    } catch (const ToolError&) {
        // wg-quick could not run or hung: the guard still goes.
    }
    if (summary && needs_guard(*summary)) lift_guard(env, name);
}

// Through service when given, else with the tools here.
void run_down(const TunnelEnv& env, const std::shared_ptr<TunnelService>& service,
              const std::string& wg_path, const std::string& config_path) {
    const std::string name = tunnel_name(config_path);
    try {
        if (service) {
            service->run_tunnel("down", config_path);
        } else if (is_service_manager(wg_path)) {
            uninstall_tunnel_service(env, wg_path, name, UNINSTALL_TIMEOUT_S);
            stop_tunnel_service(env, name);
        } else {
            wg_quick_down(env, config_path);
        }
    } catch (...) {
        // A tool that cannot start or hangs leaves nothing more to do here.
    }
}

}  // namespace

TunnelUpResult bring_tunnel_up(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                               const std::string& path) {
    if (!wg_path) {
        remove_file(path);
        return {TunnelUp::NoTool, ""};
    }
    // Through the tunnel service the service checks the name and cleans up after itself;
    // without one this process runs the tools itself, with its own rights.
    const std::string name = tunnel_name(path);
    const TunnelRoute::Choice route = choose_tunnel_route(env, name);
    if (route.refusal) {
        remove_file(path);
        return {TunnelUp::Failed, *route.refusal};
    }
    const bool direct = !route.service;
    if (direct && tunnel_interface_exists(env, name)) {
        remove_file(path);
        return {TunnelUp::Failed, "interface " + name + " exists"};
    }
    if (direct && !is_service_manager(*wg_path)) {
        if (auto refused = prepare_wg_quick(env, path)) {
            remove_file(path);
            return {TunnelUp::Failed, *refused};
        }
    }
    const TunnelUpResult up = try_tunnel_up(env, route.service, *wg_path, path);
    if (up.status != TunnelUp::Ok) {
        // The interface was not there before this up, so whatever stands now is this up's own.
        if (direct) run_down(env, nullptr, *wg_path, path);
        remove_file(path);
        return up;
    }
    if (direct) {
        const auto summary = read_config_file(path);
        if (summary && !keep_peers_alive(env, wg_tool_for(*wg_path), name, *summary))
            log_debug("Keepalive not set on " + name);
    }
    return up;
}

void take_tunnel_down(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                      const std::optional<std::string>& config_path) {
    if (!config_path) return;
    if (wg_path)
        run_down(env, chosen_tunnel_route(env, tunnel_name(*config_path)), *wg_path, *config_path);
    remove_file(*config_path);
    if (wg_path) log_debug("WireGuard tunnel " + tunnel_name(*config_path) + " removed");
}
