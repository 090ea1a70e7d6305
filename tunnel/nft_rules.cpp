/*
 * Builds the nft scripts for the block and the guard, and runs them. Both scripts start from
 * table_head, which fixes the chain's policy, then let the tunnel through with pass_tunnel and add
 * their own rules. Rule order matters, as the first accept or drop ends a packet's way through the
 * chain. An accept holds for its own table only, so with both tables in place a packet must get
 * through each of them.
 */
#include "tunnel/nft_rules.h"

#include <sstream>

#include "tunnel/wg_tools.h"

namespace {

constexpr int NFT_TIMEOUT_S = 10;

// Leaves the chain and the table open: the caller appends its rules and must close both braces.
std::string table_head(const std::string& table, const char* policy) {
    // Adding first makes the delete succeed whether or not the table was there.
    return "add table inet " + table + "\ndelete table inet " + table + "\ntable inet " + table +
           " {\n  chain out {\n    type filter hook output priority 0; policy " + policy +
           ";\n    oifname \"lo\" accept\n";
}

std::string address_set(const std::vector<IpAddress>& addresses, bool v6) {
    std::string set;
    for (const IpAddress& address : addresses) {
        if (address.v6 != v6) continue;
        set += (set.empty() ? "" : ", ") + address.text();
    }
    return set.empty() ? set : "{ " + set + " }";
}

void pass_tunnel(std::ostringstream& out, const std::vector<std::string>& interfaces,
                 const std::vector<UdpEndpoint>& endpoints) {
    for (const std::string& interface : interfaces) {
        out << "    oifname \"" << interface << "\" accept\n";
    }
    for (const UdpEndpoint& endpoint : endpoints) {
        out << "    " << (endpoint.address.v6 ? "ip6" : "ip") << " daddr "
            << endpoint.address.text() << " udp dport " << endpoint.port << " accept\n";
    }
}

}  // namespace

std::string block_script(const std::string& table, const BlockRules& rules) {
    std::ostringstream out;
    out << table_head(table, "drop");
    pass_tunnel(out, rules.interfaces, rules.endpoints);
    for (const bool v6 : {false, true}) {
        const std::string planes = address_set(rules.planes, v6);
        if (!planes.empty())
            out << "    " << (v6 ? "ip6" : "ip") << " daddr " << planes << " accept\n";
    }
    // DHCP keeps the machine's address lease alive, and without neighbour discovery IPv6 could not
    // reach even the next router. IPv4 needs no such rule, since ARP does not pass through an inet
    // table.
    out << "    udp sport 68 udp dport 67 accept\n"
           "    udp sport 546 udp dport 547 accept\n"
           "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } "
           "accept\n  }\n}\n";
    return out.str();
}

std::string guard_script(const std::string& table, const GuardRules& rules) {
    std::ostringstream out;
    out << table_head(table, "accept");
    pass_tunnel(out, {rules.interface}, rules.endpoints);
    if (!rules.dns_servers.empty()) {
        for (const bool v6 : {false, true}) {
            const std::string servers = address_set(rules.dns_servers, v6);
            if (servers.empty()) continue;
            out << "    " << (v6 ? "ip6" : "ip") << " daddr " << servers
                << " meta l4proto { tcp, udp } th dport 53 accept\n";
        }
        // Must follow the accept rules above, or the tunnel's own DNS servers would be cut off
        // too.
        out << "    meta l4proto { tcp, udp } th dport 53 drop\n";
    }
    // Comes last so that IPv6 endpoints and DNS servers accepted above still pass.
    if (rules.drop_ipv6) out << "    meta nfproto ipv6 drop\n";
    out << "  }\n}\n";
    return out.str();
}

std::string delete_table_script(const std::string& table) {
    // Adding an existing table changes nothing, and adding a missing one gives the delete
    // something to remove.
    return "add table inet " + table + "\ndelete table inet " + table + "\n";
}

std::vector<std::string> tables_named(const std::string& listing, const std::string& prefix) {
    std::vector<std::string> tables;
    std::istringstream lines(listing);
    std::string word, family, name;
    // Reads the listing three words at a time, as in "table inet x_block". Other families are
    // passed over, since the scripts here make inet tables only.
    while (lines >> word >> family >> name) {
        if (word == "table" && family == "inet" && name.rfind(prefix, 0) == 0)
            tables.push_back(name);
    }
    return tables;
}

ToolResult run_nft(const TunnelEnv& env, const std::string& script) {
    return run_tool(env, "nft", {script}, NFT_TIMEOUT_S);
}
