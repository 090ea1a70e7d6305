#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tunneld/caller.h"
#include "tunneld/tunnel_table.h"

// The group whose members may use the service.
struct ServiceGroup {
    gid_t gid = 0;
    std::string name;
};

// Accepts clients on the listening socket, each served on a thread of its own, no more than
// max_clients at once and MAX_CONNECTIONS_PER_UID of one uid, so that one member cannot take
// every place; a client beyond that, or one that is neither root nor in the group, gets one
// refusal. Runs until signal_fd becomes readable, then shuts every client out, waits for their
// threads (each takes its tunnels down) and takes down whatever is left.
class Service {
  public:
    static constexpr int MAX_CONNECTIONS_PER_UID = 2;

    Service(ServiceGroup group, int max_clients, TunnelTable& table);

    void run(int listen_fd, int signal_fd);

  private:
    void accept_one(int listen_fd);
    void serve(int fd, Caller caller, uid_t uid);
    void shut_clients_out();
    // Needs mutex_.
    int connections_of(uid_t uid) const;

    ServiceGroup group_;
    int max_clients_;
    TunnelTable& table_;
    std::uint64_t next_connection_ = 1;
    std::mutex mutex_;
    std::condition_variable all_gone_;
    std::map<int, uid_t> clients_;  // by descriptor
};
