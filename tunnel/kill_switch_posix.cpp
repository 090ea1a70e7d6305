/*
 * Makes, lifts and sweeps the nftables block, either through the tunnel service or by running nft
 * here. make_kill_switch resolves the control planes first, then asks for the route, and hands the
 * service the addresses or builds the rules itself. lift_kill_switch looks the route up under the
 * same key, so the block is removed by the side that made it. The flag raised follows the
 * successful calls and is what kill_switch_raised reports to the exit hook.
 */
#include "tunnel/kill_switch.h"

#include <atomic>

#include <netdb.h>
#include <sys/socket.h>

#include "tunnel/nft_rules.h"
#include "tunnel/tool_output.h"
#include "tunnel/tunnel_guard.h"
#include "tunnel/tunnel_route.h"
#include "tunnel/wg_tools.h"

namespace {

// The addresses of each host (an IP literal stands for itself), in the resolver's order.
std::vector<IpAddress> resolved(const std::vector<std::string>& hosts, std::string& failure) {
    // A host that fails to resolve is skipped and the rest still count; failure then names the
    // last such host.
    std::vector<IpAddress> addresses;
    for (const std::string& host : hosts) {
        if (const auto literal = parse_ip_address(host)) {
            addresses.push_back(*literal);
            continue;
        }
        addrinfo hints{};
        // Without a socket type getaddrinfo would list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
            failure = "the control plane " + host + " cannot be resolved";
            continue;
        }
        for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
            char text[NI_MAXHOST];
            if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                              NI_NUMERICHOST) != 0)
                continue;
            // An address with a scope, such as "fe80::1%eth0", does not parse and is left out.
            if (const auto address = parse_ip_address(text)) addresses.push_back(*address);
        }
        ::freeaddrinfo(found);
    }
    return addresses;
}

// Atomic because kill_switch_raised may be called from any thread.
std::atomic<bool> raised{false};

std::string block_table(const TunnelEnv& env) {
    return env.nft_owner + "_block";
}

std::optional<std::string> failure_of(const ToolResult& result, const char* what) {
    if (result.exit_code == 0) return std::nullopt;
    return std::string(what) + ": " + tool_failure_line(result.output);
}

}  // namespace

std::optional<std::string> make_kill_switch(const TunnelEnv& env,
                                            const std::vector<std::string>& plane_hosts,
                                            const std::optional<std::string>& config_path) {
    try {
        std::string unresolved;
        const std::vector<IpAddress> planes = resolved(plane_hosts, unresolved);
        // One resolved address is enough to go on. Only when hosts were given and none gave an
        // address is the block refused, since a re-connect could not reach a control plane through
        // it.
        if (planes.empty() && !plane_hosts.empty()) return unresolved;
        const TunnelRoute::Choice route = choose_tunnel_route(env, BLOCK_ROUTE_KEY);
        if (route.refusal) return route.refusal;
        if (route.service) {
            std::vector<std::string> texts;
            for (const IpAddress& plane : planes) texts.push_back(plane.text());
            auto failure = route.service->block(texts);
            if (!failure) raised = true;
            return failure;
        }
        BlockRules rules;
        rules.planes = planes;
        if (config_path) {
            rules.interfaces.push_back(tunnel_name(*config_path));
            // The endpoints must pass outside the tunnel's interface, because WireGuard's
            // encrypted packets leave through the ordinary one.
            if (const auto summary = read_config_file(*config_path))
                rules.endpoints = peer_endpoints(*summary);
        }
        auto failure = failure_of(run_nft(env, block_script(block_table(env), rules)),
                                  "the block could not be made");
        // Set on success only and not cleared on failure: when a remake fails, an earlier block
        // may still stand and has to be lifted.
        if (!failure) raised = true;
        return failure;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::optional<std::string> lift_kill_switch(const TunnelEnv& env) {
    try {
        const auto service = chosen_tunnel_route(env, BLOCK_ROUTE_KEY);
        auto failure = service ? service->unblock()
                               : failure_of(run_nft(env, delete_table_script(block_table(env))),
                                            "the block could not be lifted");
        // After a failed lift the flag stays set, so the exit hook still sees a block to remove.
        if (!failure) raised = false;
        return failure;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

bool kill_switch_raised() {
    return raised.load();
}

// Goes by name alone and would also remove a block this process made, without clearing raised, so
// it belongs before make_kill_switch. The result of each delete is ignored, so a table that nft
// refuses to delete does not stop the rest.
void sweep_kolra_tables(const TunnelEnv& env) {
    try {
        const ToolResult listed = run_tool(env, "nft", {"list", "tables"}, 10);
        if (listed.exit_code != 0) return;
        for (const std::string& table : tables_named(listed.output, env.nft_owner + "_")) {
            run_nft(env, delete_table_script(table));
        }
    } catch (...) {
    }
}
