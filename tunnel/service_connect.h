#pragma once

#include <memory>
#include <string>

#include "tunnel/service_stream.h"

// How the client reaches the Kolra tunnel service on this system.

// Connects to the service at address (a Unix socket's path; on Windows a named pipe's name) and
// checks that what answers runs with the service's rights (root; on Windows LocalSystem or an
// administrator), since a configuration holds a private key. Throws ToolError:
// TUNNEL_SERVICE_NOT_RUNNING when nothing listens there, else why not.
std::unique_ptr<ServiceStream> connect_to_tunnel_service(const std::string& address);

// Whether this process hands its tunnels to the service at address: outside Windows whenever it
// does not run as root; on Windows when the service answers there. Waits for nothing.
bool uses_tunnel_service(const std::string& address);
