#pragma once

#include <sys/types.h>

#include <optional>

// Who is at the other end of a Unix socket, as the kernel saw it when the peer connected.
struct Peer {
    uid_t uid = 0;
    pid_t pid = 0;
};

// The peer's uid and pid through SO_PEERCRED, or nothing when the kernel does not say.
std::optional<Peer> peer_of(int fd);

// True for root and for a uid whose account has group as its primary or a supplementary group.
// A uid without an account is never a member.
bool may_use_service(uid_t uid, gid_t group);
