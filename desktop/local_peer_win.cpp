/*
 * Builds a pipe name from the user's name and decides whether a pipe's other end runs as the same
 * user. The check goes from the pipe to a process id, from there to that process's token, and
 * compares the user SID in it with our own. A step that fails on the way gives false.
 */
#include <windows.h>

#include <lmcons.h>

#include <vector>

#include "base/win_text.h"
#include "desktop/local_peer.h"

namespace {

// Closes its handle at the end of the scope, so early returns need no clean-up.
struct OwnedHandle {
    HANDLE handle = nullptr;
    ~OwnedHandle() {
        if (handle) CloseHandle(handle);
    }
};

// The TOKEN_USER record of a process's token, or empty.
std::vector<unsigned char> token_user(HANDLE process) {
    OwnedHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token.handle)) return {};
    DWORD size = 0;
    // Asks only for the size, which varies with the SID stored behind the structure.
    GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> record(size);
    if (size == 0 || !GetTokenInformation(token.handle, TokenUser, record.data(), size, &size)) {
        return {};
    }
    return record;
}

// The result points into record, which must be non-empty and outlive it.
PSID user_sid(std::vector<unsigned char>& record) {
    return reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid;
}

}  // namespace

std::string instance_socket_name(const std::string&) {
    wchar_t name[UNLEN + 1];
    DWORD size = UNLEN + 1;
    if (!GetUserNameW(name, &size) || size == 0) return "kolra";
    // size counts the terminating null: "anna" gives 5, so four characters are taken.
    return "kolra-" + win_to_utf8(std::wstring(name, size - 1));
}

bool local_peer_is_this_user(std::intptr_t descriptor, bool peer_is_server) {
    const auto pipe = reinterpret_cast<HANDLE>(descriptor);
    ULONG pid = 0;
    const BOOL found = peer_is_server ? GetNamedPipeServerProcessId(pipe, &pid)
                                      : GetNamedPipeClientProcessId(pipe, &pid);
    if (!found) return false;
    OwnedHandle peer{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
    if (!peer.handle) return false;
    std::vector<unsigned char> theirs = token_user(peer.handle);
    std::vector<unsigned char> ours = token_user(GetCurrentProcess());
    return !theirs.empty() && !ours.empty() && EqualSid(user_sid(theirs), user_sid(ours));
}
