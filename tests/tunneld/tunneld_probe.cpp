// A client of the Kolra tunnel service for the tests, run as an unprivileged user.
//   tunneld_probe tunnel CONFIG_PATH
//     The client's own tunnel code: brings the tunnel of CONFIG_PATH up and prints "up ok" or
//     "up failed: {reason}"; then each line "down" on standard input takes it down and prints
//     "down done". Ends at the end of its input.
//   tunneld_probe hold N
//     Opens N connections to the socket that KOLRA_TUNNEL_SOCKET names and prints "held H
//     refused R": how many the service kept open and how many it refused at once. Holds them
//     until its input ends.
//   tunneld_probe send
//     Sends each line of standard input as it stands to the socket that KOLRA_TUNNEL_SOCKET
//     names, over one connection, and prints "reply {line}" or "closed" for it. A line starting
//     with "partial " sends the rest without its line feed.
#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tunnel/service_protocol.h"
#include "tunnel/socket_stream.h"
#include "tunnel/tunnel_service_client.h"
#include "tunnel/wg_tools.h"

namespace {

int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int run_tunnel(const std::string& config_path) {
    const TunnelEnv env = system_tunnel_env();
    if (!env.tunnel_service) std::cout << "warning: no tunnel service chosen" << std::endl;
    const TunnelUpResult up = bring_tunnel_up(env, WG_QUICK_PATH, config_path);
    std::cout << (up.status == TunnelUp::Ok ? "up ok" : "up failed: " + up.reason) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "down") continue;
        take_tunnel_down(env, WG_QUICK_PATH, config_path);
        std::cout << "down done" << std::endl;
    }
    return 0;
}

int run_hold(int count) {
    std::vector<int> held;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = connect_to(tunnel_socket_path());
        std::string reply;
        SocketStream stream(fd);
        if (fd >= 0 && LineReader(stream).read_line(reply, 300, 1000) == ReadStatus::TimedOut) {
            held.push_back(fd);
        } else {
            ++refused;
            if (fd >= 0) ::close(fd);
        }
    }
    std::cout << "held " << held.size() << " refused " << refused << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    for (const int fd : held) ::close(fd);
    return 0;
}

int run_send() {
    const std::string path = tunnel_socket_path();
    int fd = -1;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (fd < 0) fd = connect_to(path);
        const bool partial = line.rfind("partial ", 0) == 0;
        send_all(fd, partial ? line.substr(8) : line + "\n");
        std::string reply;
        SocketStream stream(fd);
        if (LineReader(stream).read_line(reply, 30000, 30000) == ReadStatus::Line) {
            std::cout << "reply " << reply << std::endl;
        } else {
            std::cout << "closed" << std::endl;
            ::close(fd);
            fd = -1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tunnel" && argc == 3) return run_tunnel(argv[2]);
    if (mode == "send" && argc == 2) return run_send();
    if (mode == "hold" && argc == 3) return run_hold(std::atoi(argv[2]));
    std::cerr << "usage: tunneld_probe tunnel CONFIG_PATH | hold N | send\n";
    return 2;
}
