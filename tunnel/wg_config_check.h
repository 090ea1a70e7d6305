#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tunnel/ip_address.h"

// Checks a tunnel configuration from the control plane before it is written or reaches a tool,
// reading it as WireGuard's tools read their INI form: a "#" starts a comment anywhere on a line,
// key names are matched without regard to case and trimmed like values, and CRLF line ends are
// fine. Every value is checked by its type, so that nothing in it means anything to the shell
// of wg-quick, which expands values unquoted:
//   [Interface]  PrivateKey: a key; Address: IP prefixes; DNS: IP addresses and search domains
//                (host names); MTU: 576 to 9000
//   [Peer]       PublicKey, PresharedKey: keys; AllowedIPs: IP prefixes; Endpoint: a host name
//                or IP literal (IPv6 in brackets) and a port; PersistentKeepalive: 0 to 65535
//                or "off"
// A key is 44 characters of base64 holding 32 bytes; a list is separated by commas, an empty
// value is an empty list. ListenPort, FwMark and Table are refused (wg-quick picks its own, and
// a chosen one meets other tunnels of the machine), and so is anything else: wg-quick's shell
// hooks, SaveConfig, another section, a line that is not "key = value", a NUL or a lone CR, no
// [Interface], no PrivateKey, a [Peer] without PublicKey.

struct WgPeerConfig {
    std::string public_key;
    std::vector<IpPrefix> allowed_ips;
    std::string endpoint_host;  // empty without an Endpoint; an IPv6 literal without brackets
    int endpoint_port = 0;
    bool keepalive = false;  // a PersistentKeepalive other than 0 or off
};

// What the checked configuration says, for the tunnel's guards and its state.
struct WgConfigSummary {
    std::vector<IpPrefix> addresses;
    std::vector<IpAddress> dns_servers;
    std::vector<std::string> dns_search;
    std::vector<WgPeerConfig> peers;
};

// The configuration read, or what was refused: "{key} on line N" (the key as written) for a key
// that is not accepted where it stands or whose value is not of its type, "line N" (1-based)
// for a line that is not an accepted section or "key = value" or whose key does not read as a
// name, "missing [Interface]", "missing PrivateKey" or "missing PublicKey on line N" (the
// peer's section). Never holds a value.
std::variant<WgConfigSummary, std::string> read_wg_config(std::string_view config);

// Nothing when read_wg_config accepts config, else its refusal.
std::optional<std::string> wg_config_refusal(std::string_view config);
