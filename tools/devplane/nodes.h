#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// One exit node as the control plane lists it, plus what a session on it needs: the node's
// WireGuard endpoint and public key, and the routes a client sends through it.
struct ExitNode {
    std::string provider_id;
    std::string city;
    std::string country;
    bool online = false;
    std::string status;
    double speed_mbps = 0;
    double upload_mbps = 0;
    double latency_ms = 0;
    int base_users = 0;
    int max_concurrent_users = 5;
    double reputation_score = 100;
    bool accepts_dedicated = false;
    std::string endpoint;
    std::string public_key;
    // Only the tunnel subnet: a demo tunnel brought up on a developer's machine must not take
    // over its routes towards a peer that does not exist.
    std::string allowed_ips = "10.66.0.0/16";
    bool local_peer = false;
};

// The built-in demo nodes: about two dozen cities, a few offline, inactive or full.
std::vector<ExitNode> demo_nodes();

// count generated nodes for scale tests, all online and active, with varied figures.
std::vector<ExitNode> generated_nodes(int count);

// Nodes from a JSON array of provider records. Absent keys take the record defaults; a
// record without a string provider_id, a repeated provider_id or a key of the wrong type is
// refused with std::invalid_argument naming the record.
std::vector<ExitNode> parse_nodes(const nlohmann::json& records);

// The provider record of a node with its current user count.
nlohmann::json provider_record(const ExitNode& node, int current_users);

// True when the node takes new sessions at all (online and active).
bool node_available(const ExitNode& node);
