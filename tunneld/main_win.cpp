// kolra-tunneld for Windows: the Kolra tunnel service, which installs and removes WireGuard's
// tunnel services and WireGuard itself for clients that run without administrator rights. It
// runs as the Windows service KolraTunnel under LocalSystem; "--sweep" removes once what a
// stopped or killed service left behind (the uninstaller runs it).
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/win_text.h"
#include "tunnel/process_runner.h"
#include "tunnel/service_connect.h"
#include "tunnel/service_protocol.h"
#include "tunnel/wireguard_location.h"
#include "tunneld/pipe_server.h"
#include "tunneld/service_install.h"
#include "tunneld/service_log.h"
#include "tunneld/service_places.h"
#include "tunneld/wireguard_tools.h"

namespace {

constexpr wchar_t SERVICE_NAME[] = L"KolraTunnel";
constexpr int MAX_CLIENTS = 16;
// The wait hints, in milliseconds, tell the service manager how long a start or stop may stay
// pending before it hears more. A start sweeps old tunnels first and a stop waits for the client
// threads to end, so both get a full minute.
constexpr DWORD START_HINT_MS = 60000;
constexpr DWORD STOP_HINT_MS = 60000;

const char USAGE[] =
    "Usage: kolra-tunneld [--sweep | --help]\n"
    "The Kolra tunnel service: installs and removes WireGuard's tunnel services for Kolra's\n"
    "clients over the pipe \\\\.\\pipe\\kolra-tunneld. It runs as the Windows service\n"
    "KolraTunnel (sc start KolraTunnel); each tunnel goes down when the client that brought it\n"
    "up disconnects, and all of them when the service stops.\n"
    "\n"
    "  --sweep   remove the tunnels that a stopped or killed service left behind, then end\n"
    "  --help    show this text\n";

// service_main sets both of these before it calls serve(). The stop then travels through
// stop_event from the control handler's thread to the pipe server's waits.
SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_event = nullptr;

// Stop and shutdown are accepted in SERVICE_RUNNING alone, so neither control arrives before a
// server is there to wait on stop_event. The checkpoint must grow with each pending report: start
// pending sends 1, a later stop pending sends 2, while running and stopped send 0.
void report(DWORD state, DWORD wait_hint = 0, DWORD exit_code = NO_ERROR) {
    static DWORD checkpoint = 0;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exit_code;
    status.dwWaitHint = wait_hint;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : ++checkpoint;
    SetServiceStatus(status_handle, &status);
}

TunnelEnv service_env(const std::string& dir) {
    TunnelEnv env;
    env.runner = std::make_shared<ProcessRunner>();
    env.is_windows = true;
    env.file_exists = file_exists;
    env.interface_exists = tunnel_service_installed;
    env.temp_dir = dir;
    // Looked up once. serve() keeps the result for its whole run, so its install check tests this
    // same path each time.
    env.wireguard_exe = locate_wireguard_exe();
    return env;
}

// The service's directory with its log opened, or nothing when it cannot be had.
std::optional<std::string> prepare(bool to_console) {
    std::string error;
    const auto dir = make_service_dir(error);
    if (!dir) {
        // Logged before open_service_log, since the log file would lie in the very directory that
        // could not be had.
        service_log(error);
        return std::nullopt;
    }
    open_service_log(*dir + "\\kolra-tunneld.log", to_console);
    // From the second run on the directory exists and this call fails without changing anything,
    // so its result is not looked at.
    CreateDirectoryW(win_from_utf8(*dir + "\\tunnels").c_str(), nullptr);
    return dir;
}

// Serves until stop_event; the exit code for the service manager.
DWORD serve() {
    const auto dir = prepare(false);
    if (!dir) return ERROR_ACCESS_DENIED;
    const TunnelEnv env = service_env(*dir);
    WireGuardTools tools(env, *dir + "\\tunnels");
    // The sweep comes before listen(), when no client of this run can have a tunnel up that it
    // might remove.
    tools.sweep_left_behind();
    TunnelTable table(tools);
    // Declared after table because the server keeps a reference to it, which the client threads
    // use until serve() returns. The lambda holds its own copy of env.
    PipeServer server(DEFAULT_TUNNEL_SOCKET, MAX_CLIENTS, table, pipe_caller,
                      service_wireguard_install(*dir, env.runner,
                                                [env] { return file_exists(env.wireguard_exe); }));
    // Whatever made listen() fail, the service manager gets this one exit code; the log has the
    // actual reason.
    if (const auto failed = server.listen()) {
        service_log(*failed);
        return ERROR_ALREADY_EXISTS;
    }
    // Reported only once the pipe exists, so a client that waits for the running state finds the
    // name there.
    report(SERVICE_RUNNING);
    service_log("listening on " + DEFAULT_TUNNEL_SOCKET);
    server.serve(stop_event);
    service_log("stopped");
    return NO_ERROR;
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        // Pending is reported before the event is set. The other way round, serve() could finish
        // and report SERVICE_STOPPED first, and this report would then overwrite it.
        report(SERVICE_STOP_PENDING, STOP_HINT_MS);
        SetEvent(stop_event);
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD, LPWSTR*) {
    status_handle = RegisterServiceCtrlHandlerExW(SERVICE_NAME, control, nullptr);
    if (!status_handle) return;
    // A manual-reset event stays signalled, which matters because the server tests it in several
    // places one after another; an auto-reset event would be used up by the first wait.
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report(SERVICE_START_PENDING, START_HINT_MS);
    const DWORD exit_code = serve();
    // This comes last: once the manager has seen the stopped state, the dispatcher in main()
    // returns and the process ends.
    report(SERVICE_STOPPED, 0, exit_code);
}

// What a stopped or killed service left behind, removed by hand; never beside a running one.
int sweep() {
    if (uses_tunnel_service(DEFAULT_TUNNEL_SOCKET)) {
        std::fputs("the Kolra tunnel service is running: stop it first (sc stop KolraTunnel)\n",
                   stderr);
        return 1;
    }
    const auto dir = prepare(true);
    if (!dir) return 1;
    WireGuardTools(service_env(*dir), *dir + "\\tunnels").sweep_left_behind();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Only a single argument can be a mode. "--sweep now" makes argc 3, so mode stays empty and
    // the usage text goes to stderr with exit code 2.
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "--sweep") return sweep();
    if (mode == "--help" || mode == "-h") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc > 1) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    SERVICE_TABLE_ENTRYW services[] = {{const_cast<wchar_t*>(SERVICE_NAME), service_main},
                                       {nullptr, nullptr}};
    // Blocks until the service has stopped. It fails when the program was started from a console
    // and not by the service manager, and then the hint below is printed.
    if (StartServiceCtrlDispatcherW(services)) return 0;
    std::fputs(
        "kolra-tunneld runs as the Windows service KolraTunnel, which the installer sets "
        "up.\n",
        stderr);
    std::fputs(USAGE, stderr);
    return 1;
}
