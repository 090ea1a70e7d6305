/*
 * Opens a stream connection to the service's Unix socket and hands it out only once the kernel has
 * confirmed that the peer's user is root. That check comes before the stream exists, so no message
 * can reach another user's process. Each failure closes the descriptor and ends in a ToolError.
 */
#include "tunnel/service_connect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tunnel/socket_stream.h"
#include "tunnel/tool_env.h"

namespace {

ToolError connect_failure(const std::string& path, int error) {
    // ENOENT means there is no socket file; ECONNREFUSED means the file is there but nobody
    // listens on it.
    if (error == ENOENT || error == ECONNREFUSED) return ToolError(TUNNEL_SERVICE_NOT_RUNNING);
    if (error == EACCES) return ToolError("no access to the Kolra tunnel service at " + path);
    return ToolError("cannot reach the Kolra tunnel service: " + std::string(std::strerror(error)));
}

bool peer_is_root(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == 0;
}

}  // namespace

std::unique_ptr<ServiceStream> connect_to_tunnel_service(const std::string& address) {
    sockaddr_un socket_address{};
    socket_address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with a sun_path of 108 bytes, as on Linux, the longest
    // path accepted is 107.
    if (address.size() >= sizeof socket_address.sun_path) {
        throw ToolError("the tunnel service's socket path is too long: " + address);
    }
    std::memcpy(socket_address.sun_path, address.c_str(), address.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw connect_failure(address, errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address) !=
        0) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw connect_failure(address, error);
    }
    if (!peer_is_root(fd)) {
        ::close(fd);
        throw ToolError("the Kolra tunnel service at " + address + " does not run as root");
    }
    return std::make_unique<SocketStream>(fd, true);
}

bool uses_tunnel_service(const std::string&) {
    return ::geteuid() != 0;
}
