#pragma once

#include <optional>
#include <string>
#include <string_view>

// Checks a tunnel configuration from the control plane before it is written, reading it as
// WireGuard's tools read their INI form: a "#" starts a comment anywhere on a line, key names
// are matched without regard to case and trimmed like values, and CRLF line ends are fine.
// Accepted are an [Interface] section with PrivateKey, Address, DNS, MTU, ListenPort, FwMark
// and Table, and [Peer] sections with PublicKey, PresharedKey, AllowedIPs, Endpoint and
// PersistentKeepalive. Anything else (wg-quick's shell hooks, SaveConfig, another section, a
// line that is not "key = value", a NUL or a lone CR, no [Interface] or no PrivateKey) is
// refused.
//
// Returns nothing when accepted; else what was refused: the key's name as written, "line N"
// (1-based) for a line that is not an accepted section or "key = value" or whose key does not
// read as a name, "missing [Interface]" or "missing PrivateKey". Never holds a value.
std::optional<std::string> wg_config_refusal(std::string_view config);
