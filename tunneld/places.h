#pragma once

#include <sys/types.h>

#include <string>

// The service's places in the file system. Each returns an empty text on success, else why not.

// Makes path a directory that only this process's user can enter (0700), creating it and a
// missing parent (0755). An existing path must be a directory of this user, not a link.
std::string make_private_dir(const std::string& path);

// Binds a listening Unix socket at path, mode 0660 and group group, into fd. A socket file
// left behind by an earlier run is replaced; one that a running service answers on is not.
std::string listen_on(const std::string& path, gid_t group, int& fd);

// The listening Unix stream socket that the service manager handed this process (socket
// activation: LISTEN_PID is this process, LISTEN_FDS is 1, the socket is descriptor 3), or -1.
// The manager made it with its mode and group, so the service needs no right to change owners.
int inherited_listener();
