#pragma once

#include <string>

// Everything a client configuration for one session holds.
struct WgConfigParams {
    std::string private_key;
    std::string address;
    std::string dns;
    std::string peer_public_key;
    std::string endpoint;
    std::string allowed_ips;
};

// The configuration text that wg-quick reads: [Interface] with PrivateKey, Address and (only
// when dns is not empty) DNS, then [Peer] with PublicKey, Endpoint, AllowedIPs and a keepalive.
std::string build_wg_config(const WgConfigParams& params);
