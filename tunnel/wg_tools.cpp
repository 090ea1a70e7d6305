/*
 * Builds the command lines for WireGuard's service manager, sc, net, ipconfig and wg-quick and
 * hands them to run_tool, which passes them to the runner of the given env. Only wg-quick can go
 * to a tunnel service instead. The other functions work on paths and text: they pick the tool,
 * derive a tunnel's name from its configuration path and read names back out of sc's listing.
 * Nothing is kept between calls, so results depend on the arguments and on what env reports.
 */
#include "tunnel/wg_tools.h"

#include <algorithm>
#include <cctype>

#include "tunnel/tunnel_route.h"

namespace {

const std::string SERVICE_PREFIX = "WireGuardTunnel$";
constexpr int INSTALL_TIMEOUT_S = 30;
constexpr int COMMAND_TIMEOUT_S = 10;

std::string trim(const std::string& text) {
    // std::isspace is undefined for negative values other than EOF, which a plain char above 127
    // can be, hence the cast.
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The search goes on behind each hit in the original text, so pieces that join up stay: removing
// ".conf" from "a.co.confnf" gives "a.conf". what must not be empty, or start would never advance.
std::string remove_all(std::string text, const std::string& what) {
    std::string out;
    size_t start = 0;
    for (size_t hit = text.find(what); hit != std::string::npos; hit = text.find(what, start)) {
        out.append(text, start, hit - start);
        start = hit + what.size();
    }
    out.append(text, start);
    return out;
}

}  // namespace

bool is_service_manager(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("wireguard.exe") != std::string::npos;
}

std::string wg_tool_for(const std::string& wg_path) {
    if (!is_service_manager(wg_path)) return "wg";
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0: a bare "wireguard.exe"
    // becomes "wg.exe", while "C:\WG\wireguard.exe" becomes "C:\WG\wg.exe".
    return wg_path.substr(0, wg_path.find_last_of("/\\") + 1) + "wg.exe";
}

std::string tunnel_name(const std::string& config_path) {
    const size_t separator = config_path.find_last_of("/\\");
    const std::string file_name =
        separator == std::string::npos ? config_path : config_path.substr(separator + 1);
    return remove_all(file_name, ".conf");
}

std::optional<std::string> select_tunnel_tool(const TunnelEnv& env) {
    if (env.file_exists(env.wireguard_exe)) return env.wireguard_exe;
    if (env.file_exists(WG_QUICK_PATH)) return WG_QUICK_PATH;
    return std::nullopt;
}

bool tunnel_interface_exists(const TunnelEnv& env, const std::string& name) {
    // When this check is set its answer is final; a false is not followed by a look at /sys.
    if (env.interface_exists) return env.interface_exists(name);
    return !env.is_windows && env.file_exists && env.file_exists("/sys/class/net/" + name);
}

bool wireguard_installed(const TunnelEnv& env) {
    return env.is_windows && env.file_exists(env.wireguard_exe);
}

ToolResult run_tool(const TunnelEnv& env, const std::string& program,
                    const std::vector<std::string>& args, int timeout_s) {
    // Reported as a ToolError, so callers handle a missing runner like a command that cannot
    // start.
    if (!env.runner) throw ToolError(program + " could not start: no tool runner");
    return env.runner->run(program, args, timeout_s);
}

ToolResult install_tunnel_service(const TunnelEnv& env, const std::string& tool,
                                  const std::string& path) {
    return run_tool(env, tool, {"/installtunnelservice", path}, INSTALL_TIMEOUT_S);
}

ToolResult uninstall_tunnel_service(const TunnelEnv& env, const std::string& tool,
                                    const std::string& name, int timeout_s) {
    return run_tool(env, tool, {"/uninstalltunnelservice", name}, timeout_s);
}

ToolResult stop_tunnel_service(const TunnelEnv& env, const std::string& name) {
    // net needs the full service name, "WireGuardTunnel$home" for the tunnel "home", whereas the
    // uninstall above passes the bare name.
    return run_tool(env, "net", {"stop", SERVICE_PREFIX + name}, COMMAND_TIMEOUT_S);
}

std::vector<std::string> list_tunnel_services(const TunnelEnv& env) {
    // sc wants "state=" and its value as two separate arguments.
    return parse_tunnel_services(
        run_tool(env, "sc", {"query", "state=", "all"}, COMMAND_TIMEOUT_S).output);
}

ToolResult run_wg_quick(const TunnelEnv& env, const std::string& action, const std::string& path) {
    if (const auto service = chosen_tunnel_route(env, tunnel_name(path)))
        return service->run_tunnel(action, path);
    return run_tool(env, "wg-quick", {action, path}, COMMAND_TIMEOUT_S);
}

ToolResult flush_dns_cache(const TunnelEnv& env) {
    return run_tool(env, "ipconfig", {"/flushdns"}, COMMAND_TIMEOUT_S);
}

std::vector<std::string> parse_tunnel_services(const std::string& sc_output) {
    std::vector<std::string> names;
    size_t start = 0;
    // With <=, text ending in a newline gives one last empty line, which matches nothing; empty
    // output ends after a single pass.
    while (start <= sc_output.size()) {
        const size_t newline = sc_output.find('\n', start);
        const size_t end = newline == std::string::npos ? sc_output.size() : newline;
        const std::string line = sc_output.substr(start, end - start);
        if (line.find(SERVICE_PREFIX) != std::string::npos) {
            const size_t colon = line.rfind(':');
            const std::string tail = colon == std::string::npos ? line : line.substr(colon + 1);
            // "SERVICE_NAME: WireGuardTunnel$home\r" leaves " WireGuardTunnel$home\r" after the
            // colon; trimming drops the space and the carriage return that splitting at '\n' left,
            // and removing the prefix gives "home".
            names.push_back(remove_all(trim(tail), SERVICE_PREFIX));
        }
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    return names;
}
