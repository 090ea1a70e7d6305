#pragma once

#include <string>

// Whether the Kolra tunnel service is there for this process, asked again at each connect.

enum class TunnelServicePresence {
    Answers,    // it answers at its address
    Installed,  // it is installed but does not answer (stopped, or still starting after the wait)
    Absent,     // there is none for this process: it runs the tunnel tools itself
};

// Windows: the pipe at address answers, else the service control manager knows KolraTunnel;
// while that service is still starting, waits up to start_wait_ms for its pipe. Elsewhere: a
// process running as root has no need of the service (Absent); for any other, the socket at
// address is there (Answers) or not (Installed).
TunnelServicePresence tunnel_service_presence(const std::string& address, int start_wait_ms);
