/*
 * Asks the pipe first and the service control manager only when the pipe does not answer, so a
 * service started by hand is found without being installed. For a known service,
 * installed_service() waits while it is starting and then asks the pipe once more.
 */
#include "tunnel/service_presence.h"

#include <windows.h>

#include "tunnel/service_connect.h"

namespace {

// The tunnel service's name, as the installer creates it.
constexpr wchar_t SERVICE_NAME[] = L"KolraTunnel";
constexpr DWORD POLL_MS = 100;

// A failed query counts as not starting, which ends the wait.
bool start_pending(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_START_PENDING;
}

// The service control manager knows the service: while it starts, its pipe may still come.
TunnelServicePresence installed_service(SC_HANDLE service, const std::string& address,
                                        int start_wait_ms) {
    // The deadline is checked between sleeps, so the wait can overrun by about one POLL_MS: 250 ms
    // takes three sleeps, some 300 ms.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(start_wait_ms);
    while (start_pending(service) && GetTickCount64() < deadline) Sleep(POLL_MS);
    return uses_tunnel_service(address) ? TunnelServicePresence::Answers
                                        : TunnelServicePresence::Installed;
}

}  // namespace

TunnelServicePresence tunnel_service_presence(const std::string& address, int start_wait_ms) {
    if (uses_tunnel_service(address)) return TunnelServicePresence::Answers;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return TunnelServicePresence::Absent;
    SC_HANDLE service = OpenServiceW(manager, SERVICE_NAME, SERVICE_QUERY_STATUS);
    const DWORD error = service ? ERROR_SUCCESS : GetLastError();
    // Only a definite "does not exist" below gives Absent; another failure to open the service,
    // such as denied access, leaves Installed.
    TunnelServicePresence presence = TunnelServicePresence::Installed;
    if (service) {
        presence = installed_service(service, address, start_wait_ms);
        CloseServiceHandle(service);
    } else if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
        presence = TunnelServicePresence::Absent;
    }
    CloseServiceHandle(manager);
    return presence;
}
