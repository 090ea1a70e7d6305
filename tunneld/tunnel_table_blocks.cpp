/*
 * Keeps the entry in blocks_ under mutex_ and changes the firewall in the owner's queue. block
 * enters a block before its tool run and lift_block forgets it after its own, so other members are
 * refused during both.
 */
#include "tunneld/tunnel_table.h"

#include "tunneld/service_log.h"

// A member's block (tunnel/kill_switch.h), remade whole whenever what it lets through changes.

namespace {

std::string by(const std::string& who) {
    return " (" + who + ")";
}

}  // namespace

std::optional<std::string> TunnelTable::block(const Caller& caller,
                                              const std::vector<std::string>& planes) {
    BlockRules rules;
    bool made_now = false;
    {
        std::lock_guard lock(mutex_);
        if (others_hold_any(caller.owner)) return std::string(ANOTHER_USERS_VPN);
        // Asked before operator[] creates the entry; it tells a new block from a remade one if the
        // tools fail.
        made_now = !blocks_.count(caller.owner);
        Block& block = blocks_[caller.owner];
        block.connection = caller.connection;
        block.who = caller.who;
        block.planes.clear();
        // Each plane must already be a valid address, as the parsed result is used directly.
        for (const std::string& plane : planes) block.planes.push_back(*parse_ip_address(plane));
        rules = block_rules(caller.owner);
    }
    std::lock_guard queue(*queue_of(caller.owner));
    const auto failed = tools_.make_block(caller.owner, rules);
    // A new block that failed loses its entry. After a failed remake the entry stays, since the
    // earlier block may still stand.
    if (failed && made_now) {
        std::lock_guard lock(mutex_);
        blocks_.erase(caller.owner);
    }
    if (!failed) service_log("block made" + by(caller.who));
    return failed;
}

std::optional<std::string> TunnelTable::unblock(const Caller& caller) {
    {
        std::lock_guard lock(mutex_);
        // Lifting a block that is not there counts as success.
        if (!blocks_.count(caller.owner)) return std::nullopt;
    }
    std::lock_guard queue(*queue_of(caller.owner));
    lift_block(caller.owner, "lifted by its user");
    return std::nullopt;
}

BlockRules TunnelTable::block_rules(const std::string& owner) const {
    BlockRules rules;
    // The owner must have an entry, as at() throws without one; both block and up see to that
    // first.
    rules.planes = blocks_.at(owner).planes;
    for (const auto& [interface, tunnel] : tunnels_) {
        // Every stage counts, so a tunnel is let through before its interface exists and until it
        // is forgotten.
        if (tunnel.owner != owner) continue;
        rules.interfaces.push_back(interface);
        rules.endpoints.insert(rules.endpoints.end(), tunnel.endpoints.begin(),
                               tunnel.endpoints.end());
    }
    return rules;
}

void TunnelTable::lift_block(const std::string& owner, const std::string& why) {
    tools_.lift_block(owner);
    std::lock_guard lock(mutex_);
    const auto block = blocks_.find(owner);
    // Another thread may have lifted the block while this one waited for the queue; there is then
    // nothing to log.
    if (block == blocks_.end()) return;
    service_log("block lifted" + by(block->second.who) + ": " + why);
    blocks_.erase(block);
}

void TunnelTable::lift_blocks_where(const std::function<bool(const Block&)>& which,
                                    const std::string& why) {
    // Gathered first, because queue_of and lift_block lock mutex_ themselves and lift_block erases
    // from blocks_.
    std::vector<std::string> owners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [owner, block] : blocks_) {
            if (which(block)) owners.push_back(owner);
        }
    }
    for (const std::string& owner : owners) {
        std::lock_guard queue(*queue_of(owner));
        lift_block(owner, why);
    }
}
