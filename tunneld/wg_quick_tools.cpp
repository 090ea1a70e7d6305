/*
 * Runs tunnels through wg-quick and blocks through nft. It keeps no record in memory of what it
 * has made: a tunnel is found again by its configuration file in config_dir_ and a block by a
 * table name built from its owner. Failures in up and make_block go back to the caller as text,
 * while exceptions in down and lift_block are logged.
 */
#include "tunneld/wg_quick_tools.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tunnel/kill_switch.h"
#include "tunnel/nft_rules.h"
#include "tunnel/tool_output.h"
#include "tunnel/wg_tools.h"
#include "tunneld/service_log.h"

namespace {

void remove_file(const std::string& path) {
    // With an error code passed, remove does not throw for a file that is gone or cannot be
    // deleted.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

WgQuickTools::WgQuickTools(TunnelEnv env, std::string config_dir)
    : env_(std::move(env)), config_dir_(std::move(config_dir)) {}

bool WgQuickTools::exists(const std::string& interface) {
    return tunnel_interface_exists(env_, interface);
}

TunnelTools::Up WgQuickTools::up(const std::string& interface, const std::string& config,
                                 const std::string& owner, const std::optional<BlockRules>& block) {
    // Starts as Failed, so an exception at any step below ends in the failure reply, with the
    // exception's text as the reason.
    TunnelUpResult result{TunnelUp::Failed, "cannot write the configuration"};
    std::string path;
    try {
        // The block lets the tunnel through before it comes up.
        if (block) {
            // A block that was not remade would not let the new tunnel through, so the attempt
            // ends before the configuration is written.
            if (auto failed = make_block(owner, *block)) throw std::runtime_error(*failed);
        }
        path = write_tunnel_config(config_dir_, interface, config);
        // bring_tunnel_up runs wg-quick down and removes the file after a failure.
        result = bring_tunnel_up(env_, WG_QUICK_PATH, path);
    } catch (const std::exception& e) {
        result.reason = e.what();
        service_log(std::string("tunnel not brought up: ") + e.what());
    }
    if (result.status != TunnelUp::Ok) return {{}, "wg-quick up failed: " + result.reason};
    return {path, std::nullopt};
}

void WgQuickTools::down(const std::string& interface, const std::string& path) {
    try {
        run_wg_quick(env_, "down", path);
    } catch (const std::exception& e) {
        service_log("wg-quick down " + interface + ": " + e.what());
    }
    // wg-quick reads this file to take the tunnel down, so it is deleted afterwards, and also when
    // wg-quick failed.
    remove_file(path);
}

TunnelStateRead WgQuickTools::state(const std::string&, const std::string& path) {
    return read_tunnel_state(env_, WG_QUICK_PATH, path);
}

// With nft_owner "svc" and owner "1000" this gives svc_block_1000. The same owner gets the same
// name each time, which is how lift_block finds what make_block made.
std::string WgQuickTools::block_table(const std::string& owner) const {
    return env_.nft_owner + "_block_" + owner;
}

std::optional<std::string> WgQuickTools::make_block(const std::string& owner,
                                                    const BlockRules& rules) {
    try {
        const ToolResult made = run_nft(env_, block_script(block_table(owner), rules));
        // nft can run and refuse the script, which gives a nonzero exit code and a line of its
        // output, or run_nft throws ToolError; both become the same kind of message.
        if (made.exit_code == 0) return std::nullopt;
        return "the block could not be made: " + tool_failure_line(made.output);
    } catch (const ToolError& e) {
        return "the block could not be made: " + std::string(e.what());
    }
}

void WgQuickTools::lift_block(const std::string& owner) {
    try {
        run_nft(env_, delete_table_script(block_table(owner)));
    } catch (const ToolError& e) {
        service_log("block of uid " + owner + " not lifted: " + e.what());
    }
}

// Has to run before the service brings up tunnels of its own, since it takes down each one that
// has a .conf file in config_dir_.
void WgQuickTools::sweep_left_behind() {
    std::error_code error;
    // The paths are gathered first, because down deletes files from the directory being walked.
    std::vector<std::filesystem::path> left;
    // With the error code passed, a directory that cannot be opened gives an empty walk instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(config_dir_, error)) {
        if (entry.path().extension() == ".conf" && entry.is_regular_file(error)) {
            left.push_back(entry.path());
        }
    }
    for (const std::filesystem::path& path : left) {
        // The file name without its extension is the interface, so wg0.conf stands for wg0.
        down(path.stem().string(), path.string());
        service_log("Stale tunnel " + path.stem().string() + " removed");
    }
    // A killed service leaves its blocks and guards standing.
    sweep_kolra_tables(env_);
}
