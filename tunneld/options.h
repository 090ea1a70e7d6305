#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line of kolra-tunneld.
struct TunneldOptions {
    std::string socket_path = "/run/kolra/tunnel.sock";
    std::string group = "kolra";
    std::string config_dir = "/run/kolra/tunnels";
    int max_clients = 16;
    bool help = false;
};

// The options in args (without the program name), or nothing with error set to why not.
std::optional<TunneldOptions> parse_tunneld_options(const std::vector<std::string>& args,
                                                    std::string& error);

// The text that --help prints.
std::string tunneld_usage();
