#pragma once

#include <string>

// Start at logon on freedesktop systems: kolra.desktop in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when the variable is unset or empty).

// Full path of the autostart entry.
std::string autostart_entry_path();

// The entry's text: [Desktop Entry], Type=Application, Name=Kolra, Exec= the quoted executable
// followed by --minimized, X-GNOME-Autostart-enabled=true, one per line, each ended by LF.
std::string autostart_entry_text(const std::string& exe_path);

// One argument of an Exec line: in double quotes, with ", `, $ and \ escaped by a backslash and %
// doubled, then the string-value escapes (\\, \n, \t, \r) applied over the result.
std::string desktop_exec_quote(const std::string& arg);
