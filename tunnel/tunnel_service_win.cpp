/*
 * Looks up a WireGuard tunnel's service by name in the Windows service manager, with no more than
 * connect and query rights; one that cannot be opened reads as not installed.
 */
#include <windows.h>

#include "tunnel/tool_env.h"

bool tunnel_service_installed(const std::string& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    // Tunnel names are ASCII (is_valid_tunnel_name).
    const std::string ascii = "WireGuardTunnel$" + name;
    const std::wstring service(ascii.begin(), ascii.end());
    SC_HANDLE found = OpenServiceW(manager, service.c_str(), SERVICE_QUERY_STATUS);
    if (found) CloseServiceHandle(found);
    CloseServiceHandle(manager);
    return found != nullptr;
}
