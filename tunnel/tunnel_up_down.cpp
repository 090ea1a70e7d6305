#include <QFile>
#include <QString>

#include "base/debug_log.h"
#include "tunnel/tool_output.h"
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

TunnelUpResult try_tunnel_up(const TunnelEnv& env, const std::string& wg_path,
                             const std::string& path) {
    try {
        if (is_service_manager(wg_path))
            return from_result(install_tunnel_service(env, wg_path, path));
        return from_result(run_wg_quick(env, "up", path));
    } catch (const std::exception& e) {
        return {TunnelUp::Failed, e.what()};
    } catch (...) {
        return {TunnelUp::Failed, "unknown failure"};
    }
}

void run_down(const TunnelEnv& env, const std::string& wg_path, const std::string& config_path) {
    const std::string name = tunnel_name(config_path);
    try {
        if (is_service_manager(wg_path)) {
            uninstall_tunnel_service(env, wg_path, name, UNINSTALL_TIMEOUT_S);
            stop_tunnel_service(env, name);
        } else {
            run_wg_quick(env, "down", config_path);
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
    // Through the tunnel service the service checks the name and cleans up after itself.
    const std::string name = tunnel_name(path);
    const bool direct = !env.tunnel_service || is_service_manager(*wg_path);
    if (direct && tunnel_interface_exists(env, name)) {
        remove_file(path);
        return {TunnelUp::Failed, "interface " + name + " exists"};
    }
    const TunnelUpResult up = try_tunnel_up(env, *wg_path, path);
    if (up.status != TunnelUp::Ok) {
        // The interface was not there before this up, so whatever stands now is this up's own.
        if (direct) run_down(env, *wg_path, path);
        remove_file(path);
    }
    return up;
}

void take_tunnel_down(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                      const std::optional<std::string>& config_path) {
    if (!config_path) return;
    if (wg_path) run_down(env, *wg_path, *config_path);
    remove_file(*config_path);
    if (wg_path) log_debug("WireGuard tunnel " + tunnel_name(*config_path) + " removed");
}
