#pragma once

#include <string>
#include <vector>

#include "tunnel/ip_address.h"
#include "tunnel/tool_env.h"

// The nftables tables of Kolra's own, each one "inet" table with one output chain, written
// whole so that nft makes or replaces it in one transaction: nothing is let out in between.

struct UdpEndpoint {
    IpAddress address;
    int port = 0;
};

// What a block lets out of the machine; everything else is dropped, IPv4 and IPv6.
struct BlockRules {
    std::vector<std::string> interfaces;  // the tunnels' interfaces
    std::vector<UdpEndpoint> endpoints;   // the peers' endpoints, UDP
    std::vector<IpAddress> planes;        // the control planes' addresses
};

// What a tunnel's guard drops while it is up, whatever the kill switch: DNS to any server but
// the tunnel's own (when it names some), and IPv6 out of the machine (when the tunnel carries all
// IPv4 but not all IPv6). Its own interface and endpoints are never touched.
struct GuardRules {
    std::string interface;
    std::vector<UdpEndpoint> endpoints;
    std::vector<IpAddress> dns_servers;
    bool drop_ipv6 = false;

    bool needed() const { return !dns_servers.empty() || drop_ipv6; }
};

// The script that makes or replaces table with the block's chain: loopback, the tunnels'
// interfaces, UDP to their endpoints, the control planes, DHCP (v4 and v6) and IPv6 neighbour
// discovery pass, the rest is dropped.
std::string block_script(const std::string& table, const BlockRules& rules);
// The script that makes or replaces table with the guard's chain.
std::string guard_script(const std::string& table, const GuardRules& rules);
// The script that removes table, whether or not it is there.
std::string delete_table_script(const std::string& table);

// The tables that "nft list tables" names whose name starts with prefix.
std::vector<std::string> tables_named(const std::string& listing, const std::string& prefix);

// nft with the script as its one argument, 10 s. Throws ToolError.
ToolResult run_nft(const TunnelEnv& env, const std::string& script);
