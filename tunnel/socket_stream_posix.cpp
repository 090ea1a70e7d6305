/*
 * Reads and writes a connected Unix socket with plain system calls, repeating those that a signal
 * interrupts. Receiving polls first, so the time-out covers the wait, and then takes what one read
 * gives; sending loops until the whole text is out. The staleness check is the same poll with no
 * wait.
 */
#include "tunnel/socket_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Waits for fd to become readable: 1 readable, 0 timed out, -1 failed.
int wait_readable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready >= 0) return ready;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

SocketStream::~SocketStream() {
    if (owns_) ::close(fd_);
}

ServiceStream::Got SocketStream::receive(std::string& buffer, int timeout_ms) {
    const int ready = wait_readable(fd_, timeout_ms);
    if (ready == 0) return Got::TimedOut;
    if (ready < 0) return Got::Failed;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // A reset by the peer counts as an ordinary close, like the end of the stream.
        if (got < 0) return errno == ECONNRESET ? Got::Closed : Got::Failed;
        if (got == 0) return Got::Closed;
        buffer.append(chunk, static_cast<size_t>(got));
        return Got::Bytes;
    }
}

bool SocketStream::send(std::string_view text) {
    return send_all(fd_, text);
}

bool SocketStream::went_stale() {
    // End of stream, unread bytes and a failed poll (-1) all count as stale; only a quiet, open
    // connection gives 0.
    return wait_readable(fd_, 0) != 0;
}

bool send_all(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        // The kernel may take only part: if 4 of 10 bytes go, the next call sends the 6 from
        // offset 4.
        const ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}
