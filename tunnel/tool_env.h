#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Everything the tunnel code asks of the machine, behind one seam so that the command
// sequences of every system can be exercised on Linux with a recording fake.

// A command that could not be started or ran past its time-out.
class ToolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ToolResult {
    int exit_code = 0;
    std::string output;  // standard output followed by standard error
};

class ToolRunner {
  public:
    virtual ~ToolRunner() = default;
    // Runs program with args (no shell), waits at most timeout_s seconds, kills it past that.
    // Throws ToolError when the program cannot start or times out.
    virtual ToolResult run(const std::string& program, const std::vector<std::string>& args,
                           int timeout_s) = 0;
};

// What a client without root is told when no tunnel service listens on its socket.
inline constexpr const char* TUNNEL_SERVICE_NOT_RUNNING = "the Kolra tunnel service is not running";
// What the status card says then.
inline constexpr const char* TUNNEL_SERVICE_NOT_RUNNING_TEXT =
    "The Kolra tunnel service is not running.";

struct TunnelStateRead;
class TunnelRoute;

// Runs the tunnel tools on the process's behalf with rights that the process lacks: the Kolra
// tunnel service (wg-quick on Linux, WireGuard for Windows' service manager on Windows).
class TunnelService {
  public:
    virtual ~TunnelService() = default;
    // The tunnel's action ("up" or "down") for the configuration file at path, for the tunnel
    // named after the file. A refusal or failure comes back as a non-zero exit status with its
    // text as output. Throws ToolError when the service cannot be reached or breaks off.
    virtual ToolResult run_tunnel(const std::string& action, const std::string& path) = 0;
    // The state of this process's tunnel of that name (tunnel/tunnel_state.h). Throws ToolError
    // as run_tunnel does.
    virtual TunnelStateRead read_state(const std::string& name) = 0;
    // Makes or remakes this process's block (tunnel/kill_switch.h) with the control planes'
    // addresses (IP literals); lifts it. Nothing on success, else why not. Throw ToolError as
    // run_tunnel does.
    virtual std::optional<std::string> block(const std::vector<std::string>& planes) = 0;
    virtual std::optional<std::string> unblock() = 0;
    // Windows: downloads WireGuard's installer, checks its signature and runs it, with the
    // service's rights (tunnel/install_wireguard.h). Nothing once it has run, else the short text
    // of what failed. Throws ToolError as run_tunnel does.
    virtual std::optional<std::string> install_wireguard() = 0;
};

// Where WireGuard for Windows installs its service manager by default.
inline const std::string WIREGUARD_EXE = "C:\\Program Files\\WireGuard\\wireguard.exe";

struct TunnelEnv {
    std::shared_ptr<ToolRunner> runner;
    // When present, every tunnel's up, down and state go through it instead of the runner.
    std::shared_ptr<TunnelService> tunnel_service;
    // When present, it chooses at each tunnel's up and each block between its service and the
    // runner (tunnel/tunnel_route.h), and tunnel_service is not used.
    std::shared_ptr<TunnelRoute> route;
    bool is_windows = false;
    std::function<bool(const std::string&)> file_exists;
    // Whether a tunnel's interface (on Windows its tunnel service) exists; when unset the file
    // system answers (tunnel_interface_exists).
    std::function<bool(const std::string& name)> interface_exists;
    // Whether a program is found on the search path; when unset every program counts as found.
    std::function<bool(const std::string& program)> program_exists;
    std::string temp_dir;
    // The WireGuard for Windows service manager that the Windows commands start.
    std::string wireguard_exe = WIREGUARD_EXE;
    // The first part of the names of the nftables tables that this process makes; the tunnel
    // service has its own, so that neither sweeps the other's.
    std::string nft_owner = "kolra";
};

// Windows: whether the service "WireGuardTunnel${name}" is installed, asked of the service
// control manager.
bool tunnel_service_installed(const std::string& name);

// The real machine: a QProcess runner, this build's system, the real file system and
// temporary directory, and the service manager where WireGuard's installer put it. The tools
// run directly; a client's environment (client_tunnel_env) adds the way to the tunnel service.
TunnelEnv system_tunnel_env();

// system_tunnel_env() with the route of tunnel/tunnel_route.h to the Kolra tunnel service at
// tunnel_socket_path(), chosen again at each connect.
TunnelEnv client_tunnel_env();

// The service for this process: a client of the Kolra tunnel service, on Linux when the process
// does not run as root, on Windows when the service answers on its pipe; otherwise nothing, and
// the tools run directly.
std::shared_ptr<TunnelService> choose_tunnel_service();

// The environment used by process-wide code (exit clean-up, signal handler). Defaults to
// client_tunnel_env(); tests may replace it.
TunnelEnv& process_tunnel_env();
