#include "tunneld/tunnel_table.h"

#include "tunnel/nft_rules.h"
#include "tunnel/tool_output.h"
#include "tunneld/service_log.h"

// A member's block (tunnel/kill_switch.h): the table "{nft_owner}_block_{uid}", remade whole
// whenever what it lets through changes.

namespace {

std::string by(uid_t uid) {
    return " (uid " + std::to_string(uid) + ")";
}

}  // namespace

std::optional<std::string> TunnelTable::block(const Caller& caller,
                                              const std::vector<std::string>& planes) {
    BlockRules rules;
    bool made_now = false;
    {
        std::lock_guard lock(mutex_);
        if (others_hold_any(caller.uid)) return std::string(ANOTHER_USERS_VPN);
        made_now = !blocks_.count(caller.uid);
        Block& block = blocks_[caller.uid];
        block.connection = caller.connection;
        block.planes.clear();
        for (const std::string& plane : planes) block.planes.push_back(*parse_ip_address(plane));
        rules = block_rules(caller.uid);
    }
    std::lock_guard queue(*queue_of(caller.uid));
    const auto failed = make_block(caller.uid, rules);
    if (failed && made_now) {
        std::lock_guard lock(mutex_);
        blocks_.erase(caller.uid);
    }
    if (!failed) service_log("block made" + by(caller.uid));
    return failed;
}

std::optional<std::string> TunnelTable::unblock(const Caller& caller) {
    {
        std::lock_guard lock(mutex_);
        if (!blocks_.count(caller.uid)) return std::nullopt;
    }
    std::lock_guard queue(*queue_of(caller.uid));
    lift_block(caller.uid, "lifted by its user");
    return std::nullopt;
}

BlockRules TunnelTable::block_rules(uid_t uid) const {
    BlockRules rules;
    rules.planes = blocks_.at(uid).planes;
    for (const auto& [interface, tunnel] : tunnels_) {
        if (tunnel.uid != uid) continue;
        rules.interfaces.push_back(interface);
        rules.endpoints.insert(rules.endpoints.end(), tunnel.endpoints.begin(),
                               tunnel.endpoints.end());
    }
    return rules;
}

std::string TunnelTable::block_table(uid_t uid) const {
    return env_.nft_owner + "_block_" + std::to_string(uid);
}

std::optional<std::string> TunnelTable::make_block(uid_t uid, const BlockRules& rules) {
    try {
        const ToolResult made = run_nft(env_, block_script(block_table(uid), rules));
        if (made.exit_code == 0) return std::nullopt;
        return "the block could not be made: " + tool_failure_line(made.output);
    } catch (const ToolError& e) {
        return "the block could not be made: " + std::string(e.what());
    }
}

void TunnelTable::lift_block(uid_t uid, const std::string& why) {
    try {
        run_nft(env_, delete_table_script(block_table(uid)));
    } catch (const ToolError& e) {
        service_log("block" + by(uid) + " not lifted: " + e.what());
    }
    std::lock_guard lock(mutex_);
    blocks_.erase(uid);
    service_log("block lifted" + by(uid) + ": " + why);
}

void TunnelTable::lift_blocks_where(const std::function<bool(const Block&)>& which,
                                    const std::string& why) {
    std::vector<uid_t> owners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [uid, block] : blocks_) {
            if (which(block)) owners.push_back(uid);
        }
    }
    for (const uid_t uid : owners) {
        std::lock_guard queue(*queue_of(uid));
        lift_block(uid, why);
    }
}
