#include <regex>

#include "app/debug_log.h"
#include "tunnel/wg_tools.h"

namespace {

constexpr int UNINSTALL_TIMEOUT_S = 10;

// The tool's output with what may be secret taken out: wg repeats a configuration line it
// cannot read between ` and ' (a private key included), and a key may stand on its own.
std::string without_secrets(const std::string& output) {
    static const std::regex quoted("`[^']*'");
    static const std::regex key("[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=");
    return std::regex_replace(std::regex_replace(output, quoted, "`[removed]'"), key,
                              "[key removed]");
}

TunnelUpResult from_result(const ToolResult& result) {
    if (result.exit_code == 0) return {TunnelUp::Ok, ""};
    if (!result.output.empty()) return {TunnelUp::Failed, without_secrets(result.output)};
    return {TunnelUp::Failed, "exit status " + std::to_string(result.exit_code)};
}

}  // namespace

TunnelUpResult bring_tunnel_up(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                               const std::string& path) {
    if (!wg_path) return {TunnelUp::NoTool, ""};
    try {
        if (is_service_manager(*wg_path))
            return from_result(install_tunnel_service(env, *wg_path, path));
        return from_result(run_wg_quick(env, "up", path));
    } catch (const std::exception& e) {
        return {TunnelUp::Failed, e.what()};
    } catch (...) {
        return {TunnelUp::Failed, "unknown failure"};
    }
}

void take_tunnel_down(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                      const std::optional<std::string>& config_path) {
    if (!wg_path || !config_path) return;
    const std::string name = tunnel_name(*config_path);
    try {
        if (is_service_manager(*wg_path)) {
            uninstall_tunnel_service(env, *wg_path, name, UNINSTALL_TIMEOUT_S);
            stop_tunnel_service(env, name);
        } else {
            run_wg_quick(env, "down", *config_path);
        }
    } catch (...) {
        // A tool that cannot start or hangs leaves nothing more to do here.
    }
    log_debug("WireGuard tunnel " + name + " removed");
}
