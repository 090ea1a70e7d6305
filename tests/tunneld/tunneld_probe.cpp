// A client of the Kolra tunnel service for the tests: on Linux run as an unprivileged user, on
// Windows under Wine beside the installed service.
//   tunneld_probe tunnel CONFIG_PATH
//     The client's own tunnel code: brings the tunnel of CONFIG_PATH up and prints "up ok" or
//     "up failed: {reason}"; then each line of standard input: "down" takes it down and prints
//     "down done", "state" reads its state and prints "state present=P rx=N tx=N" or "state
//     failed: {reason}". Ends at the end of its input, closing its connection.
//   tunneld_probe hold N
//     Opens N connections to the service that KOLRA_TUNNEL_SOCKET names, one after the other,
//     and prints "held H refused R": how many the service served and how many it refused. Each
//     asks for the list once: the service's answer tells which, however long it takes. Holds the
//     served ones until its input ends.
//   tunneld_probe send
//     Sends each line of standard input as it stands to the service that KOLRA_TUNNEL_SOCKET
//     names, over one connection, and prints "reply {line}" or "closed" for it. A line starting
//     with "partial " sends the rest without its line feed.
#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/service_connect.h"
#include "tunnel/service_protocol.h"
#include "tunnel/tunnel_service_client.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"

namespace {

std::unique_ptr<ServiceStream> connect_to(const std::string& address) {
    try {
        return connect_to_tunnel_service(address);
    } catch (const ToolError&) {
        return nullptr;
    }
}

void print_state(const TunnelEnv& env, const std::string& tool, const std::string& config_path) {
    const TunnelStateRead read = read_tunnel_state(env, tool, config_path);
    if (!read.state) {
        std::cout << "state failed: " << read.failure << std::endl;
        return;
    }
    std::cout << "state present=" << read.state->present << " rx=" << read.state->rx_bytes
              << " tx=" << read.state->tx_bytes << std::endl;
}

int run_tunnel(const std::string& config_path) {
    const TunnelEnv env = client_tunnel_env();
    const std::string tool = env.is_windows ? env.wireguard_exe : WG_QUICK_PATH;
    const TunnelUpResult up = bring_tunnel_up(env, tool, config_path);
    std::cout << (up.status == TunnelUp::Ok ? "up ok" : "up failed: " + up.reason) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "down") {
            take_tunnel_down(env, tool, config_path);
            std::cout << "down done" << std::endl;
        } else if (line == "state") {
            print_state(env, tool, config_path);
        }
    }
    return 0;
}

int run_hold(int count) {
    std::vector<std::unique_ptr<ServiceStream>> held;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        auto stream = connect_to(tunnel_socket_path());
        std::string reply;
        // A refused connection's one line is already on its way; a send to it may fail.
        if (stream) stream->send("{\"op\":\"list\"}\n");
        const bool served =
            stream && LineReader(*stream).read_line(reply, 30000, 30000) == ReadStatus::Line &&
            reply.rfind("{\"ok\":true", 0) == 0;
        if (served) {
            held.push_back(std::move(stream));
        } else {
            ++refused;
        }
    }
    std::cout << "held " << held.size() << " refused " << refused << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int run_send() {
    const std::string address = tunnel_socket_path();
    std::unique_ptr<ServiceStream> stream;
    std::unique_ptr<LineReader> reader;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!stream) {
            stream = connect_to(address);
            if (!stream) {
                std::cout << "closed" << std::endl;
                continue;
            }
            reader = std::make_unique<LineReader>(*stream);
        }
        const bool partial = line.rfind("partial ", 0) == 0;
        stream->send(partial ? line.substr(8) : line + "\n");
        std::string reply;
        if (reader->read_line(reply, 30000, 30000) == ReadStatus::Line) {
            std::cout << "reply " << reply << std::endl;
        } else {
            std::cout << "closed" << std::endl;
            reader.reset();
            stream.reset();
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
