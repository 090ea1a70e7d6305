/*
 * Writes one node's peer list to disk as indented JSON.
 */
#include "tools/devplane/peers.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>

bool write_peers_file(const std::filesystem::path& dir, const std::string& node_id,
                      const std::vector<PeerEntry>& peers) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& peer : peers) {
        list.push_back({{"public_key", peer.public_key}, {"allowed_ip", peer.allowed_ip}});
    }
    // The error code is not tested here: without the directory the stream cannot open, and the
    // check after writing returns false.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto target = dir / (node_id + ".json");
    auto temp = dir / (node_id + ".json.tmp");
    {
        // This inner scope closes the file before it is renamed.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << list.dump(2) << "\n";
        if (!out) return false;
    }
    std::filesystem::rename(temp, target, ec);
    return !ec;
}
