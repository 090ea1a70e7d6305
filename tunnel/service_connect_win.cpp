#include "tunnel/service_connect.h"

#include <windows.h>

#include "base/win_text.h"
#include "tunnel/pipe_stream.h"
#include "tunnel/process_identity.h"
#include "tunnel/tool_env.h"

namespace {

// How long a client waits for a free instance of a busy pipe.
constexpr DWORD BUSY_WAIT_MS = 5000;

ToolError connect_failure(const std::string& address, DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND) return ToolError(TUNNEL_SERVICE_NOT_RUNNING);
    if (error == ERROR_ACCESS_DENIED)
        return ToolError("no access to the Kolra tunnel service at " + address);
    return ToolError("cannot reach the Kolra tunnel service: " + win_error_text(error));
}

// The service runs as LocalSystem; an administrator's process may stand in for it (a service
// started by hand), never an ordinary user's, which could have taken the name to catch keys.
bool server_is_privileged(HANDLE pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
    const auto identity = identity_of_process(pid);
    return identity && identity->admin;
}

}  // namespace

std::unique_ptr<ServiceStream> connect_to_tunnel_service(const std::string& address) {
    const std::wstring name = win_from_utf8(address);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while (pipe == INVALID_HANDLE_VALUE) {
        // The service may learn who calls, never act as the caller.
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), BUSY_WAIT_MS))
            throw connect_failure(address, error);
    }
    if (!server_is_privileged(pipe)) {
        CloseHandle(pipe);
        throw ToolError("the Kolra tunnel service at " + address + " does not run as LocalSystem");
    }
    return std::make_unique<PipeStream>(pipe);
}

bool uses_tunnel_service(const std::string& address) {
    const std::wstring name = win_from_utf8(address);
    // An instance free now, or every instance busy: either way the service is there.
    return WaitNamedPipeW(name.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT;
}
