#pragma once

#include <cstdint>
#include <string>

// The local socket that joins the starts of one user's client, and who is on its other end.

// Unix: "kolra-instance.socket" in dir, the user's private work directory. Windows: the pipe
// name "kolra-{user name}".
std::string instance_socket_name(const std::string& dir);

// True when the process on the other end of a connected local socket (a Unix socket's
// descriptor; a named-pipe handle on Windows) runs as this process's user. peer_is_server: this
// end connected, so the other end is the one that listens.
bool local_peer_is_this_user(std::intptr_t descriptor, bool peer_is_server);
