#pragma once

#include <optional>
#include <string>

// Windows: whose a running process is, from its token.
struct ProcessIdentity {
    std::string sid;     // the token's user, "S-1-5-21-..."; LocalSystem is LOCAL_SYSTEM_SID
    bool admin = false;  // LocalSystem, or the Administrators group enabled (an elevated token)
};

inline constexpr const char* LOCAL_SYSTEM_SID = "S-1-5-18";

// The identity of the process with that id, or nothing when its token cannot be read.
std::optional<ProcessIdentity> identity_of_process(unsigned long pid);
