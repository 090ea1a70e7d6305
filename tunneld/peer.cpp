/*
 * Answers two questions about a client of the Unix socket: which account and process are at the
 * other end, and whether that account belongs to the permitted group.
 */
#include "tunneld/peer.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

std::optional<Peer> peer_of(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return std::nullopt;
    }
    return Peer{peer.uid, peer.pid};
}

bool may_use_service(uid_t uid, gid_t group) {
    if (uid == 0) return true;
    std::vector<char> buffer(16384);
    passwd account{};
    passwd* found = nullptr;
    // An entry too large for the buffer gives an error and so counts as no account.
    if (::getpwuid_r(uid, &account, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    if (account.pw_gid == group) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, count becomes the size needed: an account in 100 groups fails
    // with 64 and fits after the resize. If count did not grow, retrying could loop forever, so
    // that ends in a refusal.
    while (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size())) return false;
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}
