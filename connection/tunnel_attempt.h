#pragma once

#include <optional>
#include <string>

#include "controlplane/control_plane.h"
#include "controlplane/records.h"
#include "tunnel/checked_config_write.h"
#include "tunnel/tool_env.h"
#include "tunnel/wg_tools.h"

// What bringing a tunnel up takes from the program at the moment it starts: the tunnel tools,
// the tool chosen and where tunnel configurations go.
struct TunnelSetup {
    TunnelEnv tunnel;
    std::optional<std::string> wg_path;
    std::string config_dir;
};

// What checking and writing the configuration and starting the tunnel came to.
struct TunnelAttempt {
    CheckedConfigWrite written;  // no path when the configuration was refused or not written
    TunnelUpResult up{TunnelUp::Failed, {}};
};

// Checks session's configuration, writes it as "{tunnel name}.conf" and brings its tunnel up;
// a session whose tunnel does not come up is ended with held. Blocks; for worker threads.
TunnelAttempt attempt_tunnel(ControlPlane& plane, const TunnelSetup& setup,
                             const std::string& provider_id, const SessionRecord& session,
                             const std::optional<std::string>& held);
