#pragma once

#include <optional>
#include <string>

#include "tunnel/tool_env.h"

// The sweeps that remove tunnels and configuration files left behind by earlier runs. They work
// on the legacy tunnel names "klro" and "wg_klro", on the legacy configuration directory and on
// the tunnels that this user's client recorded (sweep_stale_tunnels), never on the tunnels of the
// current connection, another user's or one that Kolra did not make. None of them shows anything
// or throws. Entries of the legacy directory are handled in name order.

// The temporary directory joined with "klro_wg".
std::string legacy_config_dir(const TunnelEnv& env);

// Start-up sweep (Windows with the service manager only): uninstalls and stops the legacy
// tunnels, and logs every other tunnel service that sc lists as "Tunnel service
// WireGuardTunnel${name} left alone: not one of this user's Kolra tunnels", but for those that
// this user's configuration directory ("qovn" in the temporary directory) records, which
// sweep_stale_tunnels takes down; then removes the legacy directory and flushes the DNS cache.
// Through the tunnel service it runs neither wireguard.exe nor sc: the service sweeps its own. An
// unexpected failure is logged as "Startup WG cleanup error: {error}".
void force_cleanup_wireguard(const TunnelEnv& env);

// Post-sign-in clean-up (Windows only): uninstalls the legacy tunnels when the service manager
// is present, logging each, then deletes the ".conf" files of the legacy directory. Through the
// tunnel service only the files go: the service removes the legacy tunnels at its start.
void cleanup_stale_wireguard(const TunnelEnv& env);
void cleanup_stale_wireguard();

// Exit clean-up, for the exit hook and the SIGINT/SIGTERM path: on Windows uninstalls the legacy
// tunnels (not through the tunnel service, which removes them at its start), elsewhere runs "wg-quick down" for each ".conf" file of the legacy directory that is
// a regular file of the effective user, once the directory is the user's own
// (make_own_dir_private). Silent.
void _emergency_wg_cleanup(const TunnelEnv& env) noexcept;
void _emergency_wg_cleanup() noexcept;

// Start-up sweep of a killed client's tunnels, on every system: each "{name}.conf" in
// config_dir that is a regular file of the effective user is taken down and deleted as
// take_tunnel_down does, and "Stale tunnel {name} removed" is logged; each "*.conf.tmp-*" of the
// user's (a write cut short) is deleted. With wg-quick run here (on Linux as root), the block and
// guards that the client left go too (sweep_kolra_tables). Skips a config_dir that is missing or
// not the user's own (make_own_dir_private). Never throws.
void sweep_stale_tunnels(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                         const std::string& config_dir);

// The names that earlier versions kept in the shared temporary directory, outside Windows: each
// ".conf" of "qovn" that is a regular file of the effective user is swept as sweep_stale_tunnels
// does and "qovn" goes once empty; "klro_debug.log", "klro_icon.ico" and "klro_icon.png" go when
// they are regular files of the effective user. Whatever another user owns stays. Never throws.
void sweep_shared_temp_leftovers(const TunnelEnv& env, const std::optional<std::string>& wg_path);
