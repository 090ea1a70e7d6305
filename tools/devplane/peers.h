#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The client side of one live session on a locally run exit node.
struct PeerEntry {
    std::string public_key;
    std::string allowed_ip;
};

// Replaces dir/<node_id>.json with a JSON array of {public_key, allowed_ip}, written to a
// temporary file first and renamed so a reader never sees half a file. Returns false on failure.
bool write_peers_file(const std::filesystem::path& dir, const std::string& node_id,
                      const std::vector<PeerEntry>& peers);
