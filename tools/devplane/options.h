#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// An exit node that a test runs itself: sessions on it carry this endpoint and peer key.
struct ExitNodeOption {
    std::string id;
    std::string endpoint;
    std::string public_key;
};

struct Options {
    int port = 8443;
    std::filesystem::path data_dir;
    int nodes = 0;
    std::filesystem::path nodes_file;
    int session_ttl = 120;
    std::string dns;
    std::vector<ExitNodeOption> exit_nodes;
    bool help = false;
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string error;
};

// Reads the command line (without the program name). data_dir defaults to default_data_dir.
ParsedOptions parse_options(const std::vector<std::string>& args,
                            const std::filesystem::path& default_data_dir);

// kolra-devplane in TMPDIR, or in /tmp when TMPDIR is unset or empty.
std::filesystem::path default_data_dir();

// The --help text.
std::string usage_text();
