#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "desktop/local_peer.h"

namespace {

// An absolute path to a directory (not a link) that this user owns and nobody else may enter.
bool is_private_dir(const char* path) {
    struct stat st {};
    return path && path[0] == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string instance_socket_name(const std::string& temp_dir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = is_private_dir(runtime) ? std::string(runtime) : temp_dir;
    return dir + "/kolra-" + std::to_string(::getuid()) + ".socket";
}

bool local_peer_is_this_user(std::intptr_t descriptor, bool) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return false;
    }
    return cred.uid == ::getuid();
}
