#pragma once

// Administrator rights and the console window. On Windows both talk to the shell; elsewhere
// there is nothing to do.

// True when the process may go on: it already runs as administrator, it is not on Windows, or
// asking failed. False once an elevated copy of this executable has been requested (whether or
// not the user accepts the prompt); the caller then ends.
bool run_as_admin();

// Hides the process's console window when it has one. Failures are ignored.
void hide_console_window();
