#include "app/elevation.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include "base/debug_log.h"
#include "base/win_text.h"
#include "tunnel/service_presence.h"

namespace {

// How long a start waits for a service that is still starting (at logon) to open its pipe.
constexpr int START_WAIT_MS = 15000;

// Full path of this executable, or an empty text when it cannot be read.
std::wstring own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) return {};
        if (length < size) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// ShellExecute's "runas" shows the prompt and waits for its answer; the parameters reach the
// new process as they are, and no environment variable in them is expanded.
ElevatedStart start_elevated_copy(const std::string& parameters) {
    try {
        const std::wstring exe = own_executable();
        if (exe.empty()) return ElevatedStart::Failed;
        const std::wstring wide = win_from_utf8(parameters);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"runas";
        info.lpFile = exe.c_str();
        info.lpParameters = wide.empty() ? nullptr : wide.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExW(&info)) return ElevatedStart::Started;
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED) return ElevatedStart::Declined;
        log_error("Administrator rights could not be asked for: " + win_error_text(error));
        return ElevatedStart::Failed;
    } catch (...) {
        return ElevatedStart::Failed;
    }
}

}  // namespace

std::optional<ElevationSystem> system_elevation(const std::string& service_address) {
    ElevationSystem system;
    system.tunnel_service = [service_address] {
        return tunnel_service_presence(service_address, START_WAIT_MS);
    };
    system.is_admin = [] { return IsUserAnAdmin() != FALSE; };
    system.start_elevated_copy = start_elevated_copy;
    return system;
}

void hide_console_window() {
    if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
}
