#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "tunneld/client_session.h"
#include "tunneld/tunnel_table.h"

// Accepts clients on the listening socket, each served on a thread of its own, no more than
// max_clients at once; a client beyond that gets one refusal. Runs until signal_fd becomes
// readable, then shuts every client out, waits for their threads (each takes its tunnels down)
// and takes down whatever is left.
class Service {
  public:
    Service(ServiceGroup group, int max_clients, TunnelTable& table);

    void run(int listen_fd, int signal_fd);

  private:
    void accept_one(int listen_fd);
    void serve(int fd, Caller caller);
    void shut_clients_out();

    ServiceGroup group_;
    int max_clients_;
    TunnelTable& table_;
    std::uint64_t next_connection_ = 1;
    std::mutex mutex_;
    std::condition_variable all_gone_;
    std::set<int> clients_;
};
