/*
 * Prepares the directory beside the running program: a new one is created with the access list
 * already on it, an existing one has the list put on it. Both ways use the same security
 * descriptor, which is freed once they are done.
 */
#include "tunneld/service_places.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "base/win_text.h"

namespace {

// Owner the Administrators; LocalSystem and the Administrators alone, for the folder and what it
// holds.
constexpr wchar_t DIR_ACCESS[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

std::wstring program_dir() {
    std::vector<wchar_t> path(MAX_PATH);
    // GetModuleFileNameW returns the buffer's size when it had to cut the path off, so the buffer
    // grows from 260 to 520 characters and on until the result is shorter.
    while (GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())) == path.size())
        path.resize(path.size() * 2);
    std::wstring program(path.data());
    return program.substr(0, program.find_last_of(L"\\/"));
}

// A junction or a symbolic link to a directory has the directory attribute too, so the reparse
// attribute is what tells it apart.
bool is_real_dir(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Puts the owner and the access list of access on the existing directory.
DWORD take_over(const std::wstring& path, PSECURITY_DESCRIPTOR access) {
    PSID owner = nullptr;
    PACL list = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    GetSecurityDescriptorOwner(access, &owner, &defaulted);
    GetSecurityDescriptorDacl(access, &present, &list, &defaulted);
    // owner and list point into access, which must therefore outlive this call. The PROTECTED flag
    // cuts off what the parent directory would pass down.
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                 owner, nullptr, list, nullptr);
}

}  // namespace

std::optional<std::string> make_service_dir(std::string& error) {
    const std::wstring path = program_dir() + L"\\Data";
    PSECURITY_DESCRIPTOR access = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(DIR_ACCESS, SDDL_REVISION_1, &access,
                                                              nullptr)) {
        error = "cannot build the access list: " + win_error_text(GetLastError());
        return std::nullopt;
    }
    // Given at creation, so that there is no moment at which the new directory has inherited
    // access.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), access, FALSE};
    DWORD status = ERROR_SUCCESS;
    if (!CreateDirectoryW(path.c_str(), &attributes)) {
        status = GetLastError();
        if (status == ERROR_ALREADY_EXISTS)
            status = is_real_dir(path) ? take_over(path, access) : ERROR_DIRECTORY;
    }
    LocalFree(access);
    // The path is looked at once more, since it may have changed after the first check. status can
    // then still be ERROR_SUCCESS, so the message uses ERROR_DIRECTORY instead.
    if (status != ERROR_SUCCESS || !is_real_dir(path)) {
        error = win_to_utf8(path) + " cannot be the service's directory: " +
                win_error_text(status != ERROR_SUCCESS ? status : ERROR_DIRECTORY);
        return std::nullopt;
    }
    return win_to_utf8(path);
}

bool file_exists(const std::string& path) {
    // A directory of that name gives false, as does a path whose attributes cannot be read.
    const DWORD attributes = GetFileAttributesW(win_from_utf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
