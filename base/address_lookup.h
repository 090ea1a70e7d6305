#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t size = 0;
};

enum class LookupOutcome { Found, NotFound, TimedOut };

// The TCP addresses of host (a name or a numeric address) at port, in the resolver's order.
// A name is looked up on a thread of its own, given up after wait_s: the system's resolver
// cannot be bounded otherwise. error says why nothing was found.
LookupOutcome look_up(const std::string& host, int port, int wait_s,
                      std::vector<SocketAddress>& found, std::string& error);
