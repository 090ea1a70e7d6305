#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

// Who is at the other end of a connection, as the kernel saw it when the peer connected.
struct Caller {
    uid_t uid = 0;
    pid_t pid = 0;
    std::uint64_t connection = 0;  // this run's number for the connection
};

// The peer's uid and pid through SO_PEERCRED, or nothing when the kernel does not say.
std::optional<Caller> peer_of(int fd);

// True for root and for a uid whose account has group as its primary or a supplementary group.
// A uid without an account is never a member.
bool may_use_service(uid_t uid, gid_t group);
