/*
 * Makes and removes a tunnel's nftables guard, and clears the tables, routing rules and resolver
 * entry that wg-quick may leave behind. The test for needing a guard and the raising of it build
 * their rules from the same summary, so they agree. Raising and lifting share no stored state:
 * they meet through the table name, so both need the same interface and the same owner in the
 * environment. Lifting and clearing are best effort and swallow tool errors.
 */
#include "tunnel/tunnel_guard.h"

#include <fstream>
#include <regex>
#include <variant>

#include "base/digest.h"
#include "tunnel/nft_rules.h"
#include "tunnel/tool_output.h"
#include "tunnel/wg_tools.h"

namespace {

constexpr int COMMAND_TIMEOUT_S = 10;
// More rules of one table than wg-quick ever makes; the loop that removes them ends there.
constexpr int MOST_RULES = 8;

std::vector<IpPrefix> routes_of(const WgConfigSummary& summary) {
    std::vector<IpPrefix> routes;
    for (const WgPeerConfig& peer : summary.peers) {
        routes.insert(routes.end(), peer.allowed_ips.begin(), peer.allowed_ips.end());
    }
    return routes;
}

GuardRules guard_rules(const std::string& interface, const WgConfigSummary& summary) {
    const std::vector<IpPrefix> routes = routes_of(summary);
    return {interface, peer_endpoints(summary), summary.dns_servers,
            routed_share(routes, false) >= 1.0 && routed_share(routes, true) < 1.0};
}

// A tool that cannot start or times out counts as a failed command, so callers can go on to their
// next step.
bool ran(const TunnelEnv& env, const std::string& program, const std::vector<std::string>& args) {
    try {
        return run_tool(env, program, args, COMMAND_TIMEOUT_S).exit_code == 0;
    } catch (const ToolError&) {
        return false;
    }
}

// The fwmark, and so the routing table, that wg-quick gave a full tunnel, from its nft table.
std::optional<std::string> wg_quick_table(const TunnelEnv& env, const std::string& interface) {
    const ToolResult listed =
        run_tool(env, "nft", {"list", "table", "ip", "wg-quick-" + interface}, COMMAND_TIMEOUT_S);
    static const std::regex mark("meta mark (0x[0-9a-fA-F]+)");
    std::smatch found;
    if (listed.exit_code != 0 || !std::regex_search(listed.output, found, mark))
        return std::nullopt;
    // The mark is hexadecimal in nft's listing, while the table is passed to ip in decimal:
    // 0x0000ca6c becomes "51820".
    return std::to_string(std::stoul(found[1].str(), nullptr, 16));
}

// wg-quick's name for the tunnel's resolvconf entry: its interface after the first "X*" line
// of resolvconf's interface order, as "X.".
std::string resolvconf_name(const std::string& interface) {
    std::ifstream order("/etc/resolvconf/interface-order");
    static const std::regex prefixed("^([A-Za-z0-9-]+)\\*$");
    std::string line;
    std::smatch found;
    while (std::getline(order, line)) {
        // With a line "tun*", interface wg0 gives "tun.wg0". A line such as "lo.inet*" does not
        // match because of its dot, and a missing file leaves the plain interface name.
        if (std::regex_match(line, found, prefixed)) return found[1].str() + "." + interface;
    }
    return interface;
}

}  // namespace

std::string guard_table(const TunnelEnv& env, const std::string& interface) {
    // The hash gives the same 12 hex digits for the same interface at each call, so a later run
    // finds the table again, and the name's length does not depend on the interface's.
    return env.nft_owner + "_guard_" + hex_of(sha256(interface)).substr(0, 12);
}

std::optional<std::string> dns_refusal(const TunnelEnv& env, const WgConfigSummary& summary) {
    // Search domains alone are enough to need resolvconf, even with no server named.
    const bool names_dns = !summary.dns_servers.empty() || !summary.dns_search.empty();
    if (names_dns && env.program_exists && !env.program_exists("resolvconf"))
        return std::string(DNS_NEEDS_RESOLVCONF);
    return std::nullopt;
}

bool needs_guard(const WgConfigSummary& summary) {
    return guard_rules("", summary).needed();
}

std::optional<std::string> raise_guard(const TunnelEnv& env, const std::string& interface,
                                       const WgConfigSummary& summary) {
    const GuardRules rules = guard_rules(interface, summary);
    if (!rules.needed()) return std::nullopt;
    const ToolResult made = run_nft(env, guard_script(guard_table(env, interface), rules));
    if (made.exit_code == 0) return std::nullopt;
    return "the tunnel's guard could not be made: " + tool_failure_line(made.output);
}

void lift_guard(const TunnelEnv& env, const std::string& interface) {
    try {
        // The exit status is not looked at, so a refusal by nft passes as quietly as a tool that
        // fails to run.
        run_nft(env, delete_table_script(guard_table(env, interface)));
    } catch (const ToolError&) {
    }
}

void clear_wg_quick_leftovers(const TunnelEnv& env, const std::string& interface,
                              const std::optional<WgConfigSummary>& summary) {
    try {
        // This must come before the tables are deleted, since the mark is read from one of them.
        const auto table = wg_quick_table(env, interface);
        // Deleting a missing table is an error and nft applies a script as a whole, so each table
        // is added first; adding one that exists changes nothing.
        run_nft(env, "add table ip wg-quick-" + interface + "\ndelete table ip wg-quick-" +
                         interface + "\nadd table ip6 wg-quick-" + interface +
                         "\ndelete table ip6 wg-quick-" + interface + "\n");
        for (const char* family : {"-4", "-6"}) {
            // Without a mark there is no sign of a full tunnel, so the routing rules of both
            // families stay untouched.
            if (!table) break;
            // Each call deletes one matching rule, so it repeats until ip fails because none is
            // left.
            for (int i = 0;
                 i < MOST_RULES && ran(env, "ip", {family, "rule", "delete", "table", *table});
                 ++i) {
            }
            // This rule names no mark or interface, so it is removed only once, and only after the
            // mark showed a full tunnel.
            ran(env, "ip",
                {family, "rule", "delete", "table", "main", "suppress_prefixlength", "0"});
        }
        // Without a summary nothing says that the tunnel set DNS, so resolvconf is left alone.
        const bool named_dns =
            summary && (!summary->dns_servers.empty() || !summary->dns_search.empty());
        if (named_dns && (!env.program_exists || env.program_exists("resolvconf")))
            ran(env, "resolvconf", {"-d", resolvconf_name(interface), "-f"});
    } catch (...) {
    }
}
