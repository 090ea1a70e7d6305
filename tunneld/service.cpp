/*
 * Accepts clients on a Unix socket and serves each admitted one on a detached thread until a
 * signal descriptor becomes ready. run() polls both descriptors, accept_one() applies the
 * connection limits, and serve() checks the group before it handles requests. clients_, guarded by
 * mutex_, maps each open descriptor to its uid, and a stop waits for it to empty before the
 * remaining tunnels are dropped.
 */
#include "tunneld/service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tunnel/socket_stream.h"
#include "tunneld/client_session.h"
#include "tunneld/peer.h"
#include "tunneld/service_log.h"

namespace {

constexpr auto RETRY_ACCEPT = std::chrono::milliseconds(100);
constexpr int SEND_TIMEOUT_S = 5;

void refuse(int fd, const std::string& error) {
    send_all(fd, refusal_line(error));
    ::close(fd);
}

}  // namespace

Service::Service(ServiceGroup group, int max_clients, TunnelTable& table)
    : group_(std::move(group)), max_clients_(max_clients), table_(table) {}

void Service::run(int listen_fd, int signal_fd) {
    pollfd watched[2] = {{listen_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    while (true) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            service_log("poll failed; stopping");
            break;
        }
        // Looked at before the listener, so a stop wins over a client waiting at the same time.
        if (watched[1].revents != 0) break;
        if (watched[0].revents != 0) accept_one(listen_fd);
    }
    shut_clients_out();
    table_.drop_all();
}

void Service::accept_one(int listen_fd) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors: the pending client stays queued; try again a little later.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(RETRY_ACCEPT);
        return;
    }
    // A client that stops reading its replies cannot hold its thread forever.
    const timeval send_timeout{SEND_TIMEOUT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    const auto peer = peer_of(fd);
    if (!peer) {
        ::close(fd);
        return;
    }
    // Counting and inserting happen under one lock. Refusals release it first, because their send
    // can block and leaving clients need the mutex.
    std::unique_lock lock(mutex_);
    if (static_cast<int>(clients_.size()) >= max_clients_) {
        lock.unlock();
        return refuse(fd, "too many clients");
    }
    if (connections_of(peer->uid) >= MAX_CONNECTIONS_PER_UID) {
        lock.unlock();
        return refuse(fd, "too many connections of this user");
    }
    const Caller caller = uid_caller(peer->uid, next_connection_++);
    clients_[fd] = peer->uid;
    std::thread([this, fd, caller, uid = peer->uid] { serve(fd, caller, uid); }).detach();
}

void Service::serve(int fd, Caller caller, uid_t uid) {
    // Checked on the client's own thread without the mutex, so a slow account lookup holds up
    // neither the poll loop nor other clients.
    if (may_use_service(uid, group_.gid)) {
        SocketStream stream(fd);
        serve_client(stream, caller, table_, {});
    } else {
        service_log("refused " + caller.who + ": not in group " + group_.name);
        send_all(
            fd, refusal_line("not allowed: " + caller.who + " is not in the group " + group_.name));
    }
    // The entry goes before the descriptor is closed, both under the lock. Closed first, the
    // number could be given to a new client, whose entry this erase would then remove.
    std::lock_guard lock(mutex_);
    clients_.erase(fd);
    ::close(fd);
    all_gone_.notify_all();
}

int Service::connections_of(uid_t uid) const {
    int count = 0;
    for (const auto& [fd, owner] : clients_) count += owner == uid ? 1 : 0;
    return count;
}

void Service::shut_clients_out() {
    std::unique_lock lock(mutex_);
    // shutdown() wakes a thread blocked on the socket but leaves the descriptor open; serve()
    // closes it and erases the entry that the wait below looks for.
    for (const auto& [fd, uid] : clients_) ::shutdown(fd, SHUT_RDWR);
    all_gone_.wait(lock, [this] { return clients_.empty(); });
}
