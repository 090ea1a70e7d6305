#include "app/elevation.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>

namespace {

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

}  // namespace

bool run_as_admin() {
    try {
        if (IsUserAnAdmin()) return true;
        const std::wstring exe = own_executable();
        if (exe.empty()) return true;
        // The elevated copy gets none of this process's arguments.
        ShellExecuteW(nullptr, L"runas", exe.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return false;
    } catch (...) {
        return true;
    }
}

void hide_console_window() {
    if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
}
