#pragma once

#include <sys/types.h>

#include <string>

#include "tunneld/peer.h"
#include "tunneld/tunnel_table.h"

// The group whose members may use the service.
struct ServiceGroup {
    gid_t gid = 0;
    std::string name;
};

// Serves one connected client until it closes, breaks a bound or is shut out, answering each
// request line with one reply line, then takes down the tunnels it brought up. A caller that is
// neither root nor in the group gets one refusal. Does not close fd.
void serve_client(int fd, const Caller& caller, const ServiceGroup& group, TunnelTable& table);
