/*
 * Names the instance socket inside a given directory and compares the user id of a connected peer
 * with this process's own.
 */
#include <sys/socket.h>
#include <unistd.h>

#include "desktop/local_peer.h"

std::string instance_socket_name(const std::string& dir) {
    return dir + "/kolra-instance.socket";
}

bool local_peer_is_this_user(std::intptr_t descriptor, bool) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        // A query that fails counts as another user.
        return false;
    }
    return cred.uid == ::getuid();
}
