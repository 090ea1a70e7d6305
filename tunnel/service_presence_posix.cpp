/*
 * Decides by the effective user id, then by whether stat() finds a socket at the path; it opens no
 * connection.
 */
#include "tunnel/service_presence.h"

#include <sys/stat.h>
#include <unistd.h>

TunnelServicePresence tunnel_service_presence(const std::string& address, int) {
    if (::geteuid() == 0) return TunnelServicePresence::Absent;
    struct stat status {};
    const bool listening = ::stat(address.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
    return listening ? TunnelServicePresence::Answers : TunnelServicePresence::Installed;
}
