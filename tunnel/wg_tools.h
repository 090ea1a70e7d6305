#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tunnel/tool_env.h"

// Every external command that drives WireGuard, the tunnel configuration file and the choice of
// tunnel tool. Commands are waited for with a time-out; a command that cannot start or runs past
// its time-out throws ToolError.

// The only place where wg-quick is looked for when the tool is chosen.
inline const std::string WG_QUICK_PATH = "/usr/bin/wg-quick";

// Runs program with args through env's runner. Throws ToolError.
ToolResult run_tool(const TunnelEnv& env, const std::string& program,
                    const std::vector<std::string>& args, int timeout_s);

// True when the lower-cased path contains "wireguard.exe" anywhere; any other tool is wg-quick.
bool is_service_manager(const std::string& path);

// The wg tool that goes with a tunnel tool: wg.exe beside the service manager, else wg on the
// search path.
std::string wg_tool_for(const std::string& wg_path);

// The configuration file's name (after the last / or \) with every ".conf" removed.
std::string tunnel_name(const std::string& config_path);

// env.wireguard_exe when it exists, else WG_QUICK_PATH when it exists, else nothing.
std::optional<std::string> select_tunnel_tool(const TunnelEnv& env);

// Whether the tunnel's interface (on Windows its service) is there now: env.interface_exists
// when set, else outside Windows whether /sys/class/net/{name} exists. Runs nothing.
bool tunnel_interface_exists(const TunnelEnv& env, const std::string& name);

// True on Windows when env.wireguard_exe exists; always false elsewhere. Runs nothing.
bool wireguard_installed(const TunnelEnv& env);

// tool /installtunnelservice {path}, 30 s.
ToolResult install_tunnel_service(const TunnelEnv& env, const std::string& tool,
                                  const std::string& path);
// tool /uninstalltunnelservice {name}, with the caller's time-out.
ToolResult uninstall_tunnel_service(const TunnelEnv& env, const std::string& tool,
                                    const std::string& name, int timeout_s);
// net stop WireGuardTunnel${name}, 10 s.
ToolResult stop_tunnel_service(const TunnelEnv& env, const std::string& name);
// sc query state= all, 10 s; the tunnel names found in its output (parse_tunnel_services).
std::vector<std::string> list_tunnel_services(const TunnelEnv& env);
// wg-quick {action} {path}, 10 s; wg-quick is found through the search path. With a tunnel
// service in env the service runs it instead.
ToolResult run_wg_quick(const TunnelEnv& env, const std::string& action, const std::string& path);
// ipconfig /flushdns, 10 s.
ToolResult flush_dns_cache(const TunnelEnv& env);

// Every line holding "WireGuardTunnel$": the text after its last colon (the whole line without
// one), trimmed, with every "WireGuardTunnel$" removed. In output order, repeats kept.
std::vector<std::string> parse_tunnel_services(const std::string& sc_output);

// Writes wg_config unchanged to "{tunnel_name_for(provider_id)}.conf" in config_dir, readable
// and writable by the owner only from the moment it exists, replacing a file of the same name.
// Returns the full path. Throws std::runtime_error for an id that is empty, only dots, or holds
// '/', '\' or ':', and when the file cannot be written; nothing is left behind then.
std::string write_tunnel_config(const std::string& config_dir, const std::string& provider_id,
                                const std::string& wg_config);

enum class TunnelUp { Ok, NoTool, Failed };

struct TunnelUpResult {
    TunnelUp status;
    // Why it failed: the line of the tool's output that says so (tool_failure_line) with echoed
    // configuration text and keys taken out, "exit status N" when it printed nothing, or why the
    // tool could not run.
    std::string reason;
};

// Brings the tunnel of the configuration file at path up with wg_path: the service manager
// installs it as a service, wg-quick brings it up. When the tool runs here (not through the
// tunnel service), an interface of the tunnel's name that is there already is another's: nothing
// runs and the result is Failed "interface {name} exists". A tool that cannot start, times out
// or exits with a non-zero status gives Failed; what it set up is then taken down as
// take_tunnel_down does (its result ignored), unless the tunnel service runs the tool and cleans
// up itself. The file is deleted on every failure. Never throws.
TunnelUpResult bring_tunnel_up(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                               const std::string& path);

// Takes the tunnel of config_path down, deletes the file and logs "WireGuard tunnel {name}
// removed"; without a tool only the file is deleted, without a path nothing is done. The
// service manager's uninstall (10 s) is followed by stopping the service, which is skipped when
// the uninstall fails. Never throws.
void take_tunnel_down(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                      const std::optional<std::string>& config_path);
