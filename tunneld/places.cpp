/*
 * Prepares what the Unix service needs in the file system: its private directory and its listening
 * socket. listen_on() checks the path length, makes the parent, clears a stale socket file, then
 * binds and opens the socket to the group, stopping at the first step that returns a text.
 * inherited_listener() is the other way to a socket, for one that already listens when the process
 * starts.
 */
#include "tunneld/places.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/private_dir.h"

namespace {

constexpr int BACKLOG = 16;

// Reads errno, so it must be called straight after the call that failed.
std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Makes one level only: for /run/kolra/tunnel.sock it creates /run/kolra, and /run must exist. A
// path without a parent needs nothing.
std::string make_parent(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (parent.empty() || ::mkdir(parent.c_str(), 0755) == 0 || errno == EEXIST) return {};
    return failure("cannot create", parent);
}

bool address_for(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // An equal length is too long as well, since the terminating null must fit.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a service already answers at address.
bool answered(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

std::string clear_old_socket(const std::string& path, const sockaddr_un& address) {
    struct stat info {};
    // lstat looks at a symbolic link itself, so a link at path is refused as no socket even if it
    // points to one.
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (!S_ISSOCK(info.st_mode)) return path + " exists and is not a socket";
    if (answered(address)) return "another service listens on " + path;
    if (::unlink(path.c_str()) != 0) return failure("cannot remove", path);
    return {};
}

std::string bind_socket(int fd, const std::string& path, const sockaddr_un& address, gid_t group) {
    // The mask makes bind create the file with 0777 less 0177, which is 0600, so the group gets no
    // access before the owner and mode are set. It applies to the whole process and is put back at
    // once.
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0) return failure("cannot bind", path);
    std::string error;
    // The group is set before the mode opens the socket to it; otherwise 0660 would for a moment
    // admit the group the file was created with.
    if (::chown(path.c_str(), ::geteuid(), group) != 0)
        error = failure("cannot chown", path);
    else if (::chmod(path.c_str(), 0660) != 0)
        error = failure("cannot chmod", path);
    else if (::listen(fd, BACKLOG) != 0)
        error = failure("cannot listen on", path);
    // The error text is already built, so unlink cannot spoil its errno. A failed bind has
    // returned above, so this removes only a file made here.
    if (!error.empty()) ::unlink(path.c_str());
    return error;
}

// An integer option of a socket, or -1 when fd is none.
int socket_option(int fd, int option) {
    int value = 0;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &size) == 0 ? value : -1;
}

}  // namespace

std::string make_private_dir(const std::string& path) {
    if (auto error = make_parent(path); !error.empty()) return error;
    if (!ensure_private_dir(path))
        return path + " is not a private directory of the service's user";
    return {};
}

// fd is of use to the caller only when the returned text is empty; after a failed bind it holds a
// closed descriptor.
std::string listen_on(const std::string& path, gid_t group, int& fd) {
    sockaddr_un address;
    if (!address_for(path, address)) return "socket path too long: " + path;
    if (auto error = make_parent(path); !error.empty()) return error;
    if (auto error = clear_old_socket(path, address); !error.empty()) return error;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("cannot create a socket for", path);
    if (auto error = bind_socket(fd, path, address, group); !error.empty()) {
        ::close(fd);
        return error;
    }
    return {};
}

int inherited_listener() {
    constexpr int FIRST_INHERITED_FD = 3;
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    // The pid must match because these variables can be inherited from a parent process for which
    // they were meant.
    if (!pid || !fds || std::to_string(::getpid()) != pid || std::string(fds) != "1") return -1;
    // A descriptor 3 that is closed or no socket gives -1 for each option and so fails.
    // SO_ACCEPTCONN is 1 only for a socket that already listens.
    const bool unix_stream = socket_option(FIRST_INHERITED_FD, SO_DOMAIN) == AF_UNIX &&
                             socket_option(FIRST_INHERITED_FD, SO_TYPE) == SOCK_STREAM &&
                             socket_option(FIRST_INHERITED_FD, SO_ACCEPTCONN) == 1;
    if (!unix_stream) return -1;
    ::fcntl(FIRST_INHERITED_FD, F_SETFD, FD_CLOEXEC);
    return FIRST_INHERITED_FD;
}
