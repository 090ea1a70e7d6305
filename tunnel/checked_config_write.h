#pragma once

#include <optional>
#include <string>

// What write_checked_tunnel_config did: the written file's path, or the log line that says why
// nothing was written.
struct CheckedConfigWrite {
    std::optional<std::string> path;
    std::string failure;
    bool refused = false;  // the configuration's text was refused, not the file's write
};

// Writes a configuration from the control plane as write_tunnel_config does, once config_dir is
// a private directory (ensure_private_dir) and the text passes wg_config_refusal. The failure
// is "Configuration directory not private: {config_dir}", "Tunnel config refused: {refusal}"
// or "Tunnel config not written: {reason}"; none of them holds the configuration's text.
CheckedConfigWrite write_checked_tunnel_config(const std::string& config_dir,
                                               const std::string& provider_id,
                                               const std::string& wg_config);
