#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "controlplane/control_plane.h"
#include "controlplane/records.h"
#include "tunnel/checked_config_write.h"
#include "tunnel/tool_env.h"
#include "tunnel/wg_tools.h"

class Clock;
class Wake;

// What bringing a tunnel up takes from the program at the moment it starts: the tunnel tools,
// the tool chosen, where tunnel configurations go, and the kill switch with the control planes'
// hosts that its block lets through.
struct TunnelSetup {
    TunnelEnv tunnel;
    std::optional<std::string> wg_path;
    std::string config_dir;
    std::vector<std::string> plane_hosts = {};
    bool kill_switch = false;
};

// How long a tunnel that has come up is given for its first handshake with the exit node.
inline constexpr std::chrono::seconds FIRST_HANDSHAKE_WAIT{10};

// What checking and writing the configuration, making the block and starting the tunnel came to.
struct TunnelAttempt {
    CheckedConfigWrite written;  // no path when the configuration was refused or not written
    std::optional<std::string> block_failure;  // the kill switch's block could not be made
    TunnelUpResult up{TunnelUp::Failed, {}};
    bool answered = false;     // the tunnel came up and its first handshake completed
    std::string read_failure;  // why the tunnel's state could not be read, when it could not
    bool blocking = false;     // the block stands after the attempt

    bool usable() const { return answered; }
};

// Checks session's configuration (on Windows without the kill switch its /0 routes written as
// /1 halves), writes it as "{tunnel name}.conf", makes the kill switch's block when it is on,
// brings the tunnel up and waits on clock for its first handshake, at most FIRST_HANDSHAKE_WAIT
// or until cancel is woken. A tunnel without a handshake is taken down again. Whenever the
// tunnel is not usable, the session is ended with held, and the block is lifted unless
// keep_block (a block that stood before this attempt stays). Blocks; for worker threads.
TunnelAttempt attempt_tunnel(ControlPlane& plane, const TunnelSetup& setup,
                             const std::string& provider_id, const SessionRecord& session,
                             const std::optional<std::string>& held, Clock& clock, Wake& cancel,
                             bool keep_block);

// Whether the kill switch makes a block of its own here: on Linux, with a tunnel tool. On Windows
// WireGuard's tunnel service blocks by itself (see default_route_split.h).
bool kill_switch_blocks_here(const TunnelSetup& setup);

// The kill switch's block as the setting has it: made for the tunnel of config_path (or before
// any), or lifted. Logs a failure; whether a block stands afterwards. Blocks; for worker threads.
bool apply_kill_switch(const TunnelSetup& setup, bool on,
                       const std::optional<std::string>& config_path);
