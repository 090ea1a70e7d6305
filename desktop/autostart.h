#pragma once

// Start at logon. On Windows the registration is the value "Kolra" in the current user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run): "\"<executable>\" --minimized". Elsewhere
// it is the freedesktop autostart entry kolra.desktop (see autostart_xdg.h).

// True when the registration exists, whatever it points at; false on any failure.
bool get_auto_start();

// Writes (with the executable's current path) or removes the registration. Failures are logged
// ("Auto-start registry error: {error}" on Windows, "Auto-start file error: {error}" elsewhere)
// and never reported to the caller; removing a registration that does not exist is no failure.
void set_auto_start(bool enabled);
