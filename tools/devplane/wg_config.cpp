/*
 * Appends the lines in a fixed order, because each key belongs to the section header above it.
 */
#include "tools/devplane/wg_config.h"

std::string build_wg_config(const WgConfigParams& params) {
    std::string text = "[Interface]\n";
    text += "PrivateKey = " + params.private_key + "\n";
    text += "Address = " + params.address + "\n";
    if (!params.dns.empty()) text += "DNS = " + params.dns + "\n";
    text += "\n[Peer]\n";
    text += "PublicKey = " + params.peer_public_key + "\n";
    text += "Endpoint = " + params.endpoint + "\n";
    text += "AllowedIPs = " + params.allowed_ips + "\n";
    // In seconds; the regular packets keep NAT mappings open while the tunnel is idle.
    text += "PersistentKeepalive = 25\n";
    return text;
}
