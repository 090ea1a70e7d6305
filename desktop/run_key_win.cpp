/*
 * Reads, sets and deletes values under the current user's Run key, and finds the path of the
 * running program. Each registry function opens the key for itself with just the kind of access it
 * needs, and the key is closed again when the function returns.
 */
#include "base/win_text.h"
#include "desktop/run_key.h"

#include <windows.h>

#include <vector>

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunKey {
  public:
    explicit RunKey(REGSAM access)
        : status_(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key_)) {}
    ~RunKey() {
        // Only a key that was really opened is closed.
        if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    // A copy would close the same key twice.
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    LSTATUS status() const { return status_; }
    HKEY get() const { return key_; }

  private:
    // Must stay declared before status_, whose initialiser fills it in; in the other order this
    // nullptr would overwrite the opened key.
    HKEY key_ = nullptr;
    LSTATUS status_;
};

}  // namespace

bool run_key_has_value(const std::wstring& name) {
    RunKey key(KEY_READ);
    if (key.status() != ERROR_SUCCESS) return false;
    return RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

std::optional<std::string> run_key_set_value(const std::wstring& name, const std::wstring& data) {
    RunKey key(KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) return win_error_text(key.status());
    // The registry wants bytes, terminating null included: "abc" takes (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) return win_error_text(status);
    return std::nullopt;
}

std::optional<std::string> run_key_delete_value(const std::wstring& name) {
    RunKey key(KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) return win_error_text(key.status());
    const LSTATUS status = RegDeleteValueW(key.get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return win_error_text(status);
    return std::nullopt;
}

std::wstring own_executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A path that does not fit is cut and the buffer's full size returned, so only a smaller
        // length is a whole path. Otherwise the buffer doubles, from 260 to 520 and on, and the
        // call is repeated.
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}
