/*
 * Sets up the data directory and the list of exit nodes. nodes_for picks one base list and passes
 * it to apply_exit_node once per --exit-node option, which changes the list in place. Bad node
 * files end in std::invalid_argument, directory trouble in std::runtime_error.
 */
#include "tools/devplane/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Routes of a locally run exit node: its tunnel subnet only, so a test never takes over the
// machine's default route.
constexpr const char* kLocalAllowedIps = "10.66.0.0/16";

// Fills in the descriptive fields only; apply_exit_node sets the endpoint, key and routes
// afterwards.
ExitNode local_node(const std::string& id) {
    ExitNode node;
    node.provider_id = id;
    node.city = "Localhost";
    node.country = "Local";
    node.online = true;
    node.status = "active";
    node.speed_mbps = 1000;
    node.upload_mbps = 1000;
    node.latency_ms = 1;
    node.max_concurrent_users = 50;
    return node;
}

std::vector<ExitNode> nodes_from_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, a syntax error yields a discarded value, so the message below can name
    // the file.
    nlohmann::json records = nlohmann::json::parse(text.str(), nullptr, false);
    if (records.is_discarded()) throw std::invalid_argument(path.string() + " is not valid JSON");
    try {
        return parse_nodes(records);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(path.string() + ": " + e.what());
    }
}

}  // namespace

void prepare_data_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
        // Another process may create the directory after the check above, so EEXIST is no failure;
        // the checks below then judge whatever is there.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create " + dir.string());
        }
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::runtime_error(dir.string() + " is not a directory");
    }
    // Mode 0755 passes, 0775 fails on the group write bit.
    if (info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw std::runtime_error(dir.string() +
                                 " must belong to this user and not be writable by others");
    }
}

std::vector<ExitNode> nodes_for(const Options& options) {
    std::vector<ExitNode> nodes;
    if (!options.nodes_file.empty()) {
        nodes = nodes_from_file(options.nodes_file);
    } else if (options.nodes > 0) {
        nodes = generated_nodes(options.nodes);
    } else {
        nodes = demo_nodes();
    }
    // Applied in order, so for a repeated id the last option wins.
    for (const auto& option : options.exit_nodes) apply_exit_node(nodes, option);
    return nodes;
}

void apply_exit_node(std::vector<ExitNode>& nodes, const ExitNodeOption& option) {
    auto it = std::find_if(nodes.begin(), nodes.end(),
                           [&](const ExitNode& n) { return n.provider_id == option.id; });
    if (it == nodes.end()) {
        nodes.push_back(local_node(option.id));
        // push_back may reallocate and invalidate the old iterator, so it is taken anew.
        it = nodes.end() - 1;
    }
    it->endpoint = option.endpoint;
    it->public_key = option.public_key;
    it->allowed_ips = kLocalAllowedIps;
    it->local_peer = true;
}
