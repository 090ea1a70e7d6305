#pragma once

#include <string>

// Where WireGuard for Windows keeps its service manager on this machine: the path its installer
// recorded for wireguard.exe in the registry when that file exists, else wireguard.exe in
// WireGuard under the system's Program Files folder (as the system names it, not as an
// environment variable of the user says). On other systems, WIREGUARD_EXE.
std::string locate_wireguard_exe();
