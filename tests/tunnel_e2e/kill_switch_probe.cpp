// The tunnel library driven from inside the client's network namespace, for the kill-switch
// tests.
//   kill_switch_probe direct CONFIG_PATH [PLANE...]
//   kill_switch_probe service:SOCKET CONFIG_PATH [PLANE...]
//     wg-quick run here, or through the tunnel service at SOCKET. Each line of standard input
//     is one step, answered by one line: "block" (make_kill_switch with the planes and the
//     configuration) "block ok" or "block failed: {why}"; "up" "up ok" or "up failed: {why}";
//     "state" "state present=P handshake=N rx=N tx=N keepalive=K" or "state failed: {why}";
//     "down" "down done"; "unblock" "unblock ok" or "unblock failed: {why}".
//   kill_switch_probe udp-echo PORT
//     Answers every UDP datagram on PORT (any address) with the same bytes.
//   kill_switch_probe udp-ask ADDRESS PORT
//     Sends one datagram and prints "answered" when it comes back within 2 s, else "silent".
#include <QCoreApplication>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_service_client.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"

namespace {

std::string outcome(const char* step, const std::optional<std::string>& failure) {
    return std::string(step) + (failure ? " failed: " + *failure : " ok");
}

std::string state_line(const TunnelStateRead& read) {
    if (!read.state) return "state failed: " + read.failure;
    const TunnelState& s = *read.state;
    return "state present=" + std::to_string(s.present) +
           " handshake=" + std::to_string(s.latest_handshake) +
           " rx=" + std::to_string(s.rx_bytes) + " tx=" + std::to_string(s.tx_bytes) +
           " keepalive=" + std::to_string(s.keepalive);
}

int run_steps(const std::string& mode, const std::string& config,
              const std::vector<std::string>& planes) {
    TunnelEnv env = system_tunnel_env();
    env.tunnel_service = nullptr;
    if (mode.rfind("service:", 0) == 0) {
        env.tunnel_service = std::make_shared<TunnelServiceClient>(mode.substr(8));
    }
    std::string step;
    while (std::getline(std::cin, step)) {
        std::string answer;
        if (step == "block") {
            answer = outcome("block", make_kill_switch(env, planes, config));
        } else if (step == "up") {
            const TunnelUpResult up = bring_tunnel_up(env, WG_QUICK_PATH, config);
            answer =
                outcome("up", up.status == TunnelUp::Ok ? std::nullopt
                                                        : std::optional<std::string>(up.reason));
        } else if (step == "state") {
            answer = state_line(read_tunnel_state(env, WG_QUICK_PATH, config));
        } else if (step == "down") {
            take_tunnel_down(env, WG_QUICK_PATH, config);
            answer = "down done";
        } else if (step == "unblock") {
            answer = outcome("unblock", lift_kill_switch(env));
        } else {
            answer = "unknown step";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}

sockaddr_storage address_of(const std::string& host, int port, socklen_t& size) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v4;
    } else {
        ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v6;
    }
    return storage;
}

int udp_echo(int port) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    const int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return 1;
    std::cout << "listening" << std::endl;
    char buffer[512];
    while (true) {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const ssize_t got =
            ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got > 0) ::sendto(fd, buffer, got, 0, reinterpret_cast<sockaddr*>(&from), size);
    }
}

int udp_ask(const std::string& host, int port) {
    socklen_t size = 0;
    const sockaddr_storage to = address_of(host, port, size);
    const int fd = ::socket(to.ss_family, SOCK_DGRAM, 0);
    const char ask[] = "kolra?";
    ::sendto(fd, ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&to), size);
    pollfd wait{fd, POLLIN, 0};
    char buffer[64];
    const bool answered = ::poll(&wait, 1, 2000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
    std::cout << (answered ? "answered" : "silent") << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "udp-echo") return udp_echo(std::stoi(args[1]));
    if (args.size() == 3 && args[0] == "udp-ask") return udp_ask(args[1], std::stoi(args[2]));
    if (args.size() >= 2 && (args[0] == "direct" || args[0].rfind("service:", 0) == 0))
        return run_steps(args[0], args[1], {args.begin() + 2, args.end()});
    std::cerr << "usage: see kill_switch_probe.cpp\n";
    return 2;
}
