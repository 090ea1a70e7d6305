/*
 * Tells who runs a process by opening its token and reading the user from it, then the groups
 * unless the user is LocalSystem. identity_of_process() opens and closes both handles, and
 * identity_of_token() builds the answer. If the process, the token or the user cannot be read
 * there is no identity; if only the groups cannot be read, there is one with admin false.
 */
#include "tunnel/process_identity.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace {

// The token's information of one class, or empty when it cannot be read.
std::vector<BYTE> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    // This call passes no buffer and is expected to fail; it is made for the size it reports. A
    // size still 0 means there is nothing to read.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetTokenInformation(token, kind, data.data(), size, &size)) return {};
    return data;
}

std::optional<std::string> sid_text(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return std::nullopt;
    std::string out = text;
    // The system allocated the text with LocalAlloc, so it is copied first and then released with
    // LocalFree.
    LocalFree(text);
    return out;
}

// Whether the token holds the Administrators group enabled: an elevated administrator, not the
// filtered token that UAC gives the same account's ordinary processes.
bool administrators_enabled(HANDLE token) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &administrators))
        return false;
    const std::vector<BYTE> data = token_information(token, TokenGroups);
    bool enabled = false;
    if (!data.empty()) {
        const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(data.data());
        for (DWORD i = 0; i < groups->GroupCount && !enabled; ++i) {
            // A filtered token still lists the group, marked for deny only, so a matching SID is
            // not enough without its attributes.
            enabled = EqualSid(groups->Groups[i].Sid, administrators) &&
                      (groups->Groups[i].Attributes & SE_GROUP_ENABLED) &&
                      !(groups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY);
        }
    }
    FreeSid(administrators);
    return enabled;
}

std::optional<ProcessIdentity> identity_of_token(HANDLE token) {
    // The Sid pointer in TOKEN_USER points into this same block, so the vector must live until
    // sid_text() has made its copy.
    const std::vector<BYTE> user = token_information(token, TokenUser);
    if (user.empty()) return std::nullopt;
    const auto sid = sid_text(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    if (!sid) return std::nullopt;
    return ProcessIdentity{*sid, *sid == LOCAL_SYSTEM_SID || administrators_enabled(token)};
}

}  // namespace

std::optional<ProcessIdentity> identity_of_process(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    HANDLE token = nullptr;
    std::optional<ProcessIdentity> identity;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        identity = identity_of_token(token);
        CloseHandle(token);
    }
    CloseHandle(process);
    return identity;
}
