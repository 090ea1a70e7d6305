/*
 * Finds wireguard.exe by trying the installer's registry record, then the Program Files folder,
 * then WIREGUARD_EXE. Only a path from the registry is tested for existence, so the result may
 * name a file that is not there. Paths stay wide strings until they are returned as UTF-8.
 */
#include "tunnel/wireguard_location.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "base/win_text.h"
#include "tunnel/tool_env.h"

namespace {

// The Windows Installer's record of the component that holds wireguard.exe in WireGuard's MSI
// (component c3508d23-3362-47ce-9220-321bdb1a1acc, its GUID in the installer's packed form),
// kept for per-machine installations under the local system account. Each value names a
// product that installed the component and holds the file's path.
constexpr wchar_t RECORD_KEY[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\"
    L"32D8053C2633EC74290223B1BDA1A1CC";

bool ends_with_exe_name(const std::wstring& path) {
    // The leading backslash makes the whole file name count: "C:\x\mywireguard.exe" does not
    // match. The comparison ignores case.
    constexpr wchar_t name[] = L"\\wireguard.exe";
    const size_t length = std::size(name) - 1;
    return path.size() > length &&
           CompareStringOrdinal(path.c_str() + path.size() - length, static_cast<int>(length), name,
                                static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::wstring> installer_record() {
    HKEY key = nullptr;
    // KEY_WOW64_64KEY selects the 64-bit view of the registry even for a 32-bit process.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RECORD_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::wstring> found;
    for (DWORD index = 0; !found; ++index) {
        wchar_t product[64];
        DWORD product_size = static_cast<DWORD>(std::size(product));
        wchar_t path[MAX_PATH + 1] = {};
        // Set anew for each value, because the call overwrites it with the size read. Holding back
        // one wchar_t of the zeroed buffer keeps the text terminated, as registry strings need not
        // be: 261 characters take 522 bytes, of which 520 are offered.
        DWORD path_bytes = sizeof path - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, product, &product_size, nullptr, &type,
                                          reinterpret_cast<BYTE*>(path), &path_bytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        // The size read usually counts the terminator. Cutting at the first NUL keeps it out of
        // candidate, where it would make the comparison of the ending fail.
        const std::wstring candidate(path, wcsnlen(path, path_bytes / sizeof(wchar_t)));
        // A record whose file is gone is passed over, and the search goes on with the next value.
        if (ends_with_exe_name(candidate) && is_file(candidate)) found = candidate;
    }
    RegCloseKey(key);
    return found;
}

std::optional<std::wstring> program_files() {
    PWSTR folder = nullptr;
    std::optional<std::wstring> path;
    if (SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder) == S_OK) path = folder;
    // The folder string must be freed whether or not the call succeeded; path already holds its
    // own copy, and freeing null does nothing.
    CoTaskMemFree(folder);
    return path;
}

}  // namespace

std::string locate_wireguard_exe() {
    if (const auto recorded = installer_record()) return win_to_utf8(*recorded);
    if (const auto folder = program_files()) {
        return win_to_utf8(*folder + L"\\WireGuard\\wireguard.exe");
    }
    return WIREGUARD_EXE;
}
