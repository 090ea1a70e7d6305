#pragma once

#include "base/debug_log.h"
#include "temp_env.h"
#include "test_control_plane.h"

// What the tests of one program share: a private temporary environment, the debug log opened
// inside it, and one HTTPS test control plane (making its certificates is slow). Members are
// made in this order.
struct ClientTestEnv {
    TempEnv temp;
    bool log_open = open_debug_log();
    TestControlPlane plane;
};
