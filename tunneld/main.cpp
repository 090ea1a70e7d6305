// kolra-tunneld: the small root service that brings WireGuard tunnels up and down for clients
// that run without root. See --help.
#include <QCoreApplication>

#include <grp.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tunnel/tool_env.h"
#include "tunneld/options.h"
#include "tunneld/places.h"
#include "tunneld/service.h"
#include "tunneld/service_log.h"
#include "tunneld/wg_quick_tools.h"

namespace {

std::optional<ServiceGroup> find_group(const std::string& name) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return ServiceGroup{found->gr_gid, name};
}

// Blocks the stop signals in every thread and returns a descriptor that becomes readable when
// one arrives.
int stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return ::signalfd(-1, &stop, SFD_CLOEXEC);
}

// The tools run with the service's own rights, never through another service; its nftables
// tables are named apart from those of a client that runs as root.
TunnelEnv tool_env() {
    TunnelEnv env = system_tunnel_env();
    env.tunnel_service = nullptr;
    env.nft_owner = "kolrad";
    return env;
}

int serve(const TunneldOptions& options, const ServiceGroup& group) {
    if (const auto error = make_private_dir(options.config_dir); !error.empty()) {
        service_log(error);
        return 1;
    }
    const int signal_fd = stop_signals();
    WgQuickTools tools(tool_env(), options.config_dir);
    tools.sweep_left_behind();
    TunnelTable table(tools);
    int listen_fd = inherited_listener();
    const bool activated = listen_fd >= 0;
    if (!activated) {
        if (const auto error = listen_on(options.socket_path, group.gid, listen_fd);
            !error.empty()) {
            service_log(error);
            return 1;
        }
    }
    service_log("listening on " +
                (activated ? std::string("the socket of its socket unit") : options.socket_path));
    Service(group, options.max_clients, table).run(listen_fd, signal_fd);
    ::close(listen_fd);
    // The socket unit's socket stays for the next start.
    if (!activated) ::unlink(options.socket_path.c_str());
    service_log("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options =
        parse_tunneld_options(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << error << "\n" << tunneld_usage();
        return 2;
    }
    if (options->help) {
        std::cout << tunneld_usage();
        return 0;
    }
    const auto group = find_group(options->group);
    if (!group) {
        service_log("no group named " + options->group);
        return 1;
    }
    QCoreApplication app(argc, argv);
    return serve(*options, *group);
}
