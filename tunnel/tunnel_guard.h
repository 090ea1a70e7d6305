#pragma once

#include <optional>
#include <string>

#include "tunnel/nft_rules.h"
#include "tunnel/tool_env.h"
#include "tunnel/tunnel_peers.h"
#include "tunnel/wg_config_check.h"

// What a tunnel brought up by wg-quick in this process (not through the tunnel service) gets
// beside wg-quick, and loses after it: the check that DNS can be set, its guard table (no DNS to
// other servers when it names its own, no IPv6 out of the machine when it carries all IPv4 and
// not all IPv6), keepalives on its peers (tunnel_peers.h), and after a down whose interface was
// gone already, what wg-quick left.

// What the user reads when a configuration names DNS servers and no resolvconf is installed.
inline constexpr const char* DNS_NEEDS_RESOLVCONF =
    "DNS cannot be set: resolvconf is not installed.";

// "{nft_owner}_guard_" and 12 hex digits of the interface's hash.
std::string guard_table(const TunnelEnv& env, const std::string& interface);

// DNS_NEEDS_RESOLVCONF when the configuration names DNS and resolvconf is not on the search
// path, else nothing.
std::optional<std::string> dns_refusal(const TunnelEnv& env, const WgConfigSummary& summary);

// Whether the configuration needs a guard: it names DNS servers, or carries all IPv4 and not all
// IPv6.
bool needs_guard(const WgConfigSummary& summary);

// Makes the interface's guard when the configuration needs one. Nothing on success, else why
// not. Throws ToolError when nft cannot run.
std::optional<std::string> raise_guard(const TunnelEnv& env, const std::string& interface,
                                       const WgConfigSummary& summary);
// Removes the interface's guard, whether or not it is there. Never throws.
void lift_guard(const TunnelEnv& env, const std::string& interface);

// After a down that found the interface gone: removes the policy rules that wg-quick made for a
// full tunnel (their table is the fwmark in wg-quick's nft table), wg-quick's nft tables and the
// tunnel's DNS entry. Never throws.
void clear_wg_quick_leftovers(const TunnelEnv& env, const std::string& interface,
                              const std::optional<WgConfigSummary>& summary);
