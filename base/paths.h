#pragma once

#include <string>

// Process-wide constants and well-known places.

// The build's version (the project's version in CMakeLists.txt).
inline constexpr const char* VERSION = KOLRA_VERSION;
// What every request to the control plane and the installer's host names as its sender.
inline constexpr const char* USER_AGENT = "Kolra-Windows/" KOLRA_VERSION;

// The user's temporary directory as the system reports it (TMPDIR on Unix, TEMP on Windows),
// without a trailing separator.
std::string temp_dir();

// The temporary directory joined with a file name.
std::string temp_path(const std::string& name);

// Directory holding the program's shipped files (the executable's own directory) joined with
// relative_path.
std::string resource_path(const std::string& relative_path);

// Where the platform keeps the user's settings, joined with "Kolra": on Windows APPDATA (the
// home directory when APPDATA is unset), elsewhere $XDG_CONFIG_HOME, else ~/.config.
std::string settings_dir();
// settings.json inside settings_dir().
std::string settings_file();

// Creates settings_dir() with its parents; an existing directory is fine. Outside Windows it
// then moves a ~/Kolra/settings.json of an earlier version there (move_old_settings).
bool create_settings_dir();

// True on Windows builds.
inline constexpr bool IS_WINDOWS =
#ifdef _WIN32
    true;
#else
    false;
#endif
