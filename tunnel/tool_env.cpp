/*
 * Builds the tunnel code's environment in layers: the machine's own tools first, then for a client
 * the route to the tunnel service, and from that the one instance that the whole process shares.
 */
#include "tunnel/tool_env.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include "base/paths.h"
#include "tunnel/qprocess_runner.h"
#include "tunnel/service_presence.h"
#include "tunnel/tunnel_route.h"
#include "tunnel/tunnel_service_client.h"
#include "tunnel/wireguard_location.h"

TunnelEnv system_tunnel_env() {
    TunnelEnv env;
    env.runner = std::make_shared<QProcessRunner>();
    env.is_windows = IS_WINDOWS;
    env.file_exists = [](const std::string& path) {
        return QFileInfo::exists(QString::fromStdString(path));
    };
    env.program_exists = [](const std::string& program) {
        return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
    };
    env.temp_dir = temp_dir();
    env.wireguard_exe = locate_wireguard_exe();
    // Left unset elsewhere, which makes the file system answer instead.
    if (IS_WINDOWS) env.interface_exists = tunnel_service_installed;
    return env;
}

TunnelEnv client_tunnel_env() {
    TunnelEnv env = system_tunnel_env();
    const std::string address = tunnel_socket_path();
    // The callback keeps its own copy of the address, because the route outlives this call.
    env.route = std::make_shared<TunnelRoute>(
        [address](int start_wait_ms) { return tunnel_service_presence(address, start_wait_ms); },
        std::make_shared<TunnelServiceClient>(address));
    return env;
}

// Built at the first call; callers get a reference to the same object, so a change made through it
// is seen by later callers.
TunnelEnv& process_tunnel_env() {
    // Never destroyed: the exit hook may run after static objects have been torn down.
    static TunnelEnv* env = new TunnelEnv(client_tunnel_env());
    return *env;
}
