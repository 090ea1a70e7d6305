/*
 * Accepts clients on a named pipe and gives each admitted one a detached thread. The thread in
 * serve() waits on one instance, makes the next, then lets accept() identify the caller and either
 * refuse it or enter it in clients_ and start serve_one(). That map, guarded by mutex_, is what
 * the threads share: an entry owns its stream, and the removal of the last entry lets a stopping
 * server go on. The PipeServer must therefore outlive serve(), which returns only when the map is
 * empty.
 */
#include "tunneld/pipe_server.h"

#include <sddl.h>

#include <memory>
#include <thread>

#include "base/win_text.h"
#include "tunnel/process_identity.h"
#include "tunnel/service_protocol.h"
#include "tunneld/service_log.h"

namespace {

constexpr DWORD BUFFER_BYTES = 64 * 1024;
constexpr DWORD RETRY_MS = 100;
// LocalSystem and the Administrators: everything. Interactive users: read and write, without
// FILE_CREATE_PIPE_INSTANCE, so that none of them can serve an instance of the name.
constexpr wchar_t PIPE_ACCESS[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";

void refuse(HANDLE pipe, const std::string& error) {
    PipeStream stream(pipe);
    stream.send(refusal_line(error));
}

}  // namespace

std::optional<Caller> pipe_caller(HANDLE pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid)) return std::nullopt;
    const auto identity = identity_of_process(pid);
    if (!identity) return std::nullopt;
    // The connection number 0 is a placeholder; accept() puts in the real one, counted from 1.
    return sid_caller(identity->sid, identity->admin, 0);
}

PipeServer::PipeServer(std::string name, int max_clients, TunnelTable& table, Identify identify,
                       InstallWireGuard install)
    : name_(std::move(name)),
      max_clients_(max_clients),
      table_(table),
      identify_(std::move(identify)),
      install_(std::move(install)) {}

HANDLE PipeServer::make_instance(bool first) {
    PSECURITY_DESCRIPTOR access = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(PIPE_ACCESS, SDDL_REVISION_1, &access,
                                                              nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), access, FALSE};
    const HANDLE pipe = CreateNamedPipeW(
        win_from_utf8(name_).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, BUFFER_BYTES, BUFFER_BYTES, 0, &attributes);
    LocalFree(access);
    return pipe;
}

bool PipeServer::wait_for_client(HANDLE pipe, HANDLE stop) {
    OVERLAPPED connecting{};
    connecting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = ConnectNamedPipe(pipe, &connecting) != 0;
    const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    // A client may connect between the making of the instance and ConnectNamedPipe. The call then
    // returns zero with this error, yet the client is there.
    connected = connected || error == ERROR_PIPE_CONNECTED;
    if (!connected && error == ERROR_IO_PENDING) {
        // If both are signalled, the lower index wins: the client is taken first, and serve()
        // shuts it out after it sees the stop.
        const HANDLE waits[2] = {connecting.hEvent, stop};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
            DWORD ignored = 0;
            connected = GetOverlappedResult(pipe, &connecting, &ignored, FALSE) != 0;
        } else {
            CancelIoEx(pipe, &connecting);
            DWORD ignored = 0;
            // Waits until the cancelled operation has really ended, because the system may write
            // to connecting, which lies on this stack frame, until then.
            GetOverlappedResult(pipe, &connecting, &ignored, TRUE);
        }
    }
    CloseHandle(connecting.hEvent);
    return connected;
}

std::optional<std::string> PipeServer::listen() {
    listening_ = make_instance(true);
    if (listening_ == INVALID_HANDLE_VALUE)
        return "cannot listen on " + name_ + ": " + win_error_text(GetLastError());
    return std::nullopt;
}

void PipeServer::serve(HANDLE stop) {
    HANDLE listening = listening_;
    while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
        if (!wait_for_client(listening, stop)) {
            // A client that left before it was taken: the instance waits for the next.
            DisconnectNamedPipe(listening);
            // The pause keeps a repeating failure from spinning the loop, and a stop ends it at
            // once.
            WaitForSingleObject(stop, RETRY_MS);
            continue;
        }
        // The next instance stands before this one is handed on, so the name never lapses.
        HANDLE next = make_instance(false);
        // A wait that times out means no stop yet, so it tries again. If stop ends the retries,
        // next stays invalid: the client already connected still goes to accept(), and then the
        // loop ends.
        while (next == INVALID_HANDLE_VALUE && WaitForSingleObject(stop, RETRY_MS) == WAIT_TIMEOUT)
            next = make_instance(false);
        accept(listening);
        listening = next;
        if (listening == INVALID_HANDLE_VALUE) break;
    }
    if (listening != INVALID_HANDLE_VALUE) CloseHandle(listening);
    listening_ = INVALID_HANDLE_VALUE;
    shut_clients_out();
    // Only after the client threads are gone, since they work on table_ until their entries are
    // erased.
    table_.drop_all();
}

void PipeServer::accept(HANDLE pipe) {
    auto caller = identify_(pipe);
    if (!caller) {
        service_log("refused a client whose user cannot be told");
        return refuse(pipe, "the service cannot tell who is calling");
    }
    // Held from the counting to the insertion, so the limits hold against threads that are
    // leaving. It is released before a refusal, whose send could otherwise keep those threads
    // waiting.
    std::unique_lock lock(mutex_);
    if (static_cast<int>(clients_.size()) >= max_clients_) {
        lock.unlock();
        return refuse(pipe, "too many clients");
    }
    // With two entries of this owner in the map the count is 2, so a third connection is refused.
    if (connections_of(caller->owner) >= MAX_CONNECTIONS_PER_OWNER) {
        lock.unlock();
        return refuse(pipe, "too many connections of this user");
    }
    caller->connection = next_connection_++;
    Client& client = clients_[caller->connection];
    client = {caller->owner, std::make_unique<PipeStream>(pipe)};
    // The raw pointer stays good because only serve_one() erases the entry, and it cannot do so
    // before this method has released the lock.
    std::thread([this, stream = client.stream.get(), caller = *caller] {
        serve_one(stream, caller);
    }).detach();
}

void PipeServer::serve_one(PipeStream* stream, Caller caller) {
    serve_client(*stream, caller, table_, install_);
    std::lock_guard lock(mutex_);
    // The stream goes with its entry, never while shut_clients_out may reach it.
    clients_.erase(caller.connection);
    // Notified with the mutex held, so shut_clients_out() cannot wake and let the PipeServer go
    // while this call still uses the condition variable.
    all_gone_.notify_all();
}

int PipeServer::connections_of(const std::string& owner) const {
    int count = 0;
    for (const auto& [connection, client] : clients_) count += client.owner == owner ? 1 : 0;
    return count;
}

void PipeServer::shut_clients_out() {
    std::unique_lock lock(mutex_);
    for (const auto& [connection, client] : clients_) client.stream->shut();
    // The wait releases mutex_, which the threads need to erase their entries. With no clients it
    // returns at once.
    all_gone_.wait(lock, [this] { return clients_.empty(); });
}
