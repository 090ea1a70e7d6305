#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// Who is at the other end of a connection to the service, as the system told the service when
// the peer connected, with this run's number for the connection.
struct Caller {
    std::string owner;         // whose the tunnels are: the uid in decimal, on Windows a SID
    std::string who;           // how the log names the caller: "uid 1000", the SID
    nlohmann::json listed_as;  // the owner's field of a list reply: {"uid":1000}, {"sid":SID}
    bool admin = false;        // root; on Windows LocalSystem or an elevated administrator
    std::uint64_t connection = 0;
};

// A caller on Linux, known by its uid.
inline Caller uid_caller(unsigned uid, std::uint64_t connection) {
    return {
        std::to_string(uid), "uid " + std::to_string(uid), {{"uid", uid}}, uid == 0, connection};
}

// A caller on Windows, known by the SID of its process's user.
inline Caller sid_caller(const std::string& sid, bool admin, std::uint64_t connection) {
    return {sid, sid, {{"sid", sid}}, admin, connection};
}
