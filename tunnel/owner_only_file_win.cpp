#include "base/win_text.h"
#include "tunnel/owner_only_file.h"

#include <windows.h>

#include <climits>
#include <iterator>
#include <random>
#include <vector>

namespace {

// UTF-16 form of a UTF-8 path. A NUL would cut the path short, so it is refused.
DWORD to_wide_path(const std::string& path, std::wstring& wide) {
    if (path.empty() || path.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
    if (path.size() > static_cast<size_t>(INT_MAX)) return ERROR_FILENAME_EXCED_RANGE;
    const int length = static_cast<int>(path.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
    if (size == 0) return GetLastError();
    wide.assign(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, wide.data(),
                            size) == 0)
        return GetLastError();
    return ERROR_SUCCESS;
}

// Security attributes for a new file: the process's user is its owner and has full access;
// besides it only LocalSystem may read the file, because the WireGuard tunnel service runs as
// LocalSystem and reads its configuration file from the path it was installed with. The access
// list is protected, so nothing of the directory's list is inherited. The descriptor points into
// the object's own buffers, so it is neither copied nor moved.
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity() = default;
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    DWORD build() {
        DWORD status = read_token_user();
        if (status == ERROR_SUCCESS) status = make_system_sid();
        if (status == ERROR_SUCCESS) status = build_acl();
        if (status == ERROR_SUCCESS) status = build_descriptor();
        return status;
    }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    PSID user() { return reinterpret_cast<TOKEN_USER*>(token_user_.data())->User.Sid; }
    PSID system() { return system_sid_.data(); }

    // TOKEN_USER of the process token; the SID it names lies inside the same buffer.
    DWORD read_token_user() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        DWORD status = GetLastError();
        if (status == ERROR_INSUFFICIENT_BUFFER && size >= sizeof(TOKEN_USER)) {
            token_user_.resize(size);
            status = GetTokenInformation(token, TokenUser, token_user_.data(), size, &size)
                         ? ERROR_SUCCESS
                         : GetLastError();
        } else if (status == ERROR_SUCCESS || status == ERROR_INSUFFICIENT_BUFFER) {
            status = ERROR_INVALID_SID;
        }
        CloseHandle(token);
        if (status == ERROR_SUCCESS && !IsValidSid(user())) status = ERROR_INVALID_SID;
        return status;
    }

    DWORD make_system_sid() {
        DWORD size = SECURITY_MAX_SID_SIZE;
        system_sid_.assign(size, 0);
        if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system(), &size)) return GetLastError();
        return ERROR_SUCCESS;
    }

    // Two access-allowed entries without inheritance flags; the list's size is rounded up to
    // whole DWORDs as the system requires.
    DWORD build_acl() {
        constexpr DWORD ENTRY = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
        const DWORD needed =
            sizeof(ACL) + ENTRY + GetLengthSid(user()) + ENTRY + GetLengthSid(system());
        acl_.assign((needed + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
        const auto acl = reinterpret_cast<PACL>(acl_.data());
        const auto size = static_cast<DWORD>(acl_.size() * sizeof(DWORD));
        if (!InitializeAcl(acl, size, ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, user()) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, system()))
            return GetLastError();
        return ERROR_SUCCESS;
    }

    DWORD build_descriptor() {
        const auto acl = reinterpret_cast<PACL>(acl_.data());
        if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&descriptor_, user(), FALSE) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return GetLastError();
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        return ERROR_SUCCESS;
    }

    std::vector<BYTE> token_user_;
    std::vector<BYTE> system_sid_;
    std::vector<DWORD> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

std::wstring random_suffix() {
    static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(digits)) - 2);
    std::wstring suffix;
    for (int i = 0; i < 12; ++i) suffix += digits[pick(random)];
    return suffix;
}

// Creates a new file beside path under a name no file has yet; never opens an existing one.
DWORD create_temp(const std::wstring& path, SECURITY_ATTRIBUTES* security, HANDLE& file,
                  std::wstring& temp_path) {
    DWORD status = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && status == ERROR_FILE_EXISTS; ++attempt) {
        temp_path = path + L".tmp-" + random_suffix();
        file = CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        status = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    return status;
}

DWORD write_all(HANDLE file, const std::string& content) {
    constexpr size_t MAX_CHUNK = size_t{1} << 30;
    size_t done = 0;
    while (done < content.size()) {
        const size_t left = content.size() - done;
        const auto chunk = static_cast<DWORD>(left < MAX_CHUNK ? left : MAX_CHUNK);
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr))
            return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return ERROR_SUCCESS;
}

// Fills the open temporary file, flushes it to disk, closes it and renames it over path.
DWORD fill_and_replace(HANDLE file, const std::wstring& temp_path, const std::wstring& path,
                       const std::string& content) {
    DWORD status = write_all(file, content);
    if (status == ERROR_SUCCESS && !FlushFileBuffers(file)) status = GetLastError();
    if (!CloseHandle(file) && status == ERROR_SUCCESS) status = GetLastError();
    if (status == ERROR_SUCCESS && !MoveFileExW(temp_path.c_str(), path.c_str(),
                                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        status = GetLastError();
    return status;
}

}  // namespace

std::optional<std::string> write_owner_only_file(const std::string& path,
                                                 const std::string& content) {
    std::wstring wide_path;
    OwnerOnlySecurity security;
    DWORD status = to_wide_path(path, wide_path);
    if (status == ERROR_SUCCESS) status = security.build();
    if (status != ERROR_SUCCESS) return win_error_text(status);

    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temp_path;
    status = create_temp(wide_path, security.attributes(), file, temp_path);
    if (status != ERROR_SUCCESS) return win_error_text(status);

    status = fill_and_replace(file, temp_path, wide_path, content);
    if (status != ERROR_SUCCESS) {
        DeleteFileW(temp_path.c_str());
        return win_error_text(status);
    }
    return std::nullopt;
}
