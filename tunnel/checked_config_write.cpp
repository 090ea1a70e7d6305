/*
 * Runs the directory check, the text check and the write in that order and stops at the first
 * failure, so write_tunnel_config is reached only when both checks pass.
 */
#include "tunnel/checked_config_write.h"

#include <stdexcept>

#include "base/private_dir.h"
#include "tunnel/wg_config_check.h"
#include "tunnel/wg_tools.h"

CheckedConfigWrite write_checked_tunnel_config(const std::string& config_dir,
                                               const std::string& provider_id,
                                               const std::string& wg_config) {
    if (!ensure_private_dir(config_dir)) {
        return {std::nullopt, "Configuration directory not private: " + config_dir};
    }
    if (const auto refusal = wg_config_refusal(wg_config)) {
        // The third value sets refused, which tells a rejected text from a directory or write
        // problem.
        return {std::nullopt, "Tunnel config refused: " + *refusal, true};
    }
    try {
        return {write_tunnel_config(config_dir, provider_id, wg_config), ""};
    } catch (const std::exception& e) {
        return {std::nullopt, std::string("Tunnel config not written: ") + e.what()};
    }
}
