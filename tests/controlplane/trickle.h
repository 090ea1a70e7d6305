#pragma once

#include <string>

#include "test_control_plane.h"

// A reply that sends one byte every 2 s: never silent for the 10 s time-out, and 40 s long.
inline TestControlPlane::Reply trickle() {
    TestControlPlane::Reply reply{200, "{\"wg_config\":\"" + std::string(24, 'x') + "\"}"};
    reply.byte_gap_ms = 2000;
    return reply;
}
