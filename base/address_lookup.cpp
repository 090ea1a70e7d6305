/*
 * Resolves a host and port to socket addresses within a time limit. look_up first tries the host
 * as a numeric address on the calling thread; otherwise a detached thread does the lookup while
 * the caller waits on a condition variable. Both hold the same Lookup through a shared_ptr, so it
 * lasts until the later of them lets go, and its mutex guards the result fields.
 */
#include "base/address_lookup.h"

#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    int code = 0;
    std::vector<SocketAddress> found;
};

int resolve(const std::string& host, int port, int flags, std::vector<SocketAddress>& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (code != 0) return code;
    for (const addrinfo* at = list; at; at = at->ai_next) {
        // A larger entry would overrun storage in the copy below.
        if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
        address.size = at->ai_addrlen;
        found.push_back(address);
    }
    freeaddrinfo(list);
    // A result of 0 means found holds at least one address, even if entries were skipped above.
    return found.empty() ? EAI_NONAME : 0;
}

// Runs the lookup on a detached thread that owns its share of the state, so that a lookup
// given up on finishes harmlessly later.
bool start(const std::shared_ptr<Lookup>& lookup, const std::string& host, int port) {
    try {
        std::thread([lookup, host, port] {
            // The lookup fills a local vector without the lock. Holding the mutex meanwhile would
            // keep the waiter from returning at its time limit, as wait_for has to take it again
            // first.
            std::vector<SocketAddress> found;
            const int code = resolve(host, port, AI_ADDRCONFIG, found);
            std::lock_guard lock(lookup->mutex);
            lookup->code = code;
            lookup->found = std::move(found);
            lookup->done = true;
            lookup->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws this when the system cannot start another thread.
        return false;
    }
    return true;
}

}  // namespace

LookupOutcome look_up(const std::string& host, int port, int wait_s,
                      std::vector<SocketAddress>& found, std::string& error) {
    // AI_NUMERICHOST rules out any name lookup, so this call does not wait on the network; a real
    // name fails here and goes on to the thread.
    if (resolve(host, port, AI_NUMERICHOST | AI_NUMERICSERV, found) == 0)
        return LookupOutcome::Found;
    const auto lookup = std::make_shared<Lookup>();
    if (!start(lookup, host, port)) {
        error = "Could not start the name lookup";
        return LookupOutcome::NotFound;
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wake-ups.
    if (!lookup->done_cv.wait_for(lock, std::chrono::seconds(wait_s), [&] { return lookup->done; }))
        return LookupOutcome::TimedOut;
    if (lookup->code != 0) {
        error = "Could not resolve host: " + host + " (" + gai_strerror(lookup->code) + ")";
        return LookupOutcome::NotFound;
    }
    found = std::move(lookup->found);
    return LookupOutcome::Found;
}
