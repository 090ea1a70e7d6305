#pragma once

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

// The desktop shortcut Kolra.lnk, made at start-up by a small Windows PowerShell script
// (klro_mklink.ps1 in the temporary directory) that the program starts and never waits for.

// The script's five lines, each ended by CR LF, that create shortcut_path pointing at
// target_path with the description "Kolra - Decentralized VPN". Both paths (UTF-8) stand in
// single-quoted literals in which ' and the typographic single quotes U+2018..U+201B are doubled.
std::string shortcut_script(const std::string& shortcut_path, const std::string& target_path);

// The script file's bytes: a UTF-8 byte-order mark, then the script, so that Windows PowerShell
// reads non-ASCII paths unchanged.
QByteArray shortcut_script_bytes(const std::string& shortcut_path, const std::string& target_path);

// What creating the shortcut needs from the system.
struct ShortcutEnv {
    bool is_windows = false;
    std::string home;      // the user's profile directory
    std::string temp_dir;  // where the script is written
    std::string exe;       // the program's own executable, the shortcut's target
    std::function<bool(const std::string& path)> exists;
    std::function<bool(const std::string& program, const std::vector<std::string>& args)>
        start_detached;
};

// On Windows, when nothing exists at <home>\Desktop\Kolra.lnk: writes the script and starts
// powershell -ExecutionPolicy Bypass -WindowStyle Hidden -File <script>. Elsewhere it does
// nothing. Every failure is ignored.
void create_desktop_shortcut(const ShortcutEnv& env);

// create_desktop_shortcut with this system's home, temporary directory and executable.
void create_desktop_shortcut();
