#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tunnel/pipe_stream.h"
#include "tunneld/caller.h"
#include "tunneld/client_session.h"
#include "tunneld/tunnel_table.h"

// The tunnel service's named pipe on Windows. Its access list lets LocalSystem and the
// Administrators group use and make it, and interactive users connect to it but never make an
// instance of their own; remote clients are refused, and a name taken before the service listens
// makes it fail rather than share the name. Each client is served on a thread of its own
// (client_session.h), at most max_clients at once and MAX_CONNECTIONS_PER_OWNER of one user, so
// that one user cannot take every place; a client beyond that, or one whose user cannot be told,
// gets one refusal.
class PipeServer {
  public:
    static constexpr int MAX_CONNECTIONS_PER_OWNER = 2;
    // Who calls over a connected pipe, or nothing when it cannot be told. The server numbers the
    // connection.
    using Identify = std::function<std::optional<Caller>(HANDLE pipe)>;

    PipeServer(std::string name, int max_clients, TunnelTable& table, Identify identify,
               InstallWireGuard install);

    // Makes the pipe's first instance. Nothing once it listens, else why not (its name taken).
    std::optional<std::string> listen();
    // Serves until stop is signalled, then shuts every client out, waits for their threads (each
    // takes its tunnels down) and takes down whatever is left. Needs a successful listen().
    void serve(HANDLE stop);

  private:
    // A new instance of the pipe waiting for a client, or INVALID_HANDLE_VALUE.
    HANDLE make_instance(bool first);
    // Waits for a client on the instance; false when stop came first.
    bool wait_for_client(HANDLE pipe, HANDLE stop);
    void accept(HANDLE pipe);
    void serve_one(PipeStream* stream, Caller caller);
    void shut_clients_out();
    // Needs mutex_.
    int connections_of(const std::string& owner) const;

    std::string name_;
    HANDLE listening_ = INVALID_HANDLE_VALUE;
    int max_clients_;
    TunnelTable& table_;
    Identify identify_;
    InstallWireGuard install_;
    std::uint64_t next_connection_ = 1;
    std::mutex mutex_;
    std::condition_variable all_gone_;
    struct Client {
        std::string owner;
        std::unique_ptr<PipeStream> stream;
    };
    std::map<std::uint64_t, Client> clients_;  // by connection
};

// The caller at the far end of a connected pipe: the user of the client's process
// (GetNamedPipeClientProcessId and that process's token), and whether it acts as an
// administrator.
std::optional<Caller> pipe_caller(HANDLE pipe);
