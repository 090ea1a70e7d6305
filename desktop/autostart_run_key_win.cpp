/*
 * Keeps the logon registration as one Run key value; the helpers hand back an optional error text,
 * which set_auto_start logs.
 */
#include "base/debug_log.h"
#include "desktop/autostart.h"
#include "desktop/run_key.h"

namespace {

constexpr const wchar_t* kValueName = L"Kolra";

std::optional<std::string> register_executable() {
    const std::wstring exe = own_executable_path();
    if (exe.empty()) return "the executable's path is unknown";
    // The quotes keep a path with spaces together, apart from the --minimized argument.
    return run_key_set_value(kValueName, L"\"" + exe + L"\" --minimized");
}

}  // namespace

bool get_auto_start() {
    return run_key_has_value(kValueName);
}

void set_auto_start(bool enabled) {
    const std::optional<std::string> error =
        enabled ? register_executable() : run_key_delete_value(kValueName);
    if (error) log_error("Auto-start registry error: " + *error);
}
