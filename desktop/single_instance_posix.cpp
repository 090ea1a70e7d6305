/*
 * Passes a later start's message to the running client over a Unix domain socket, using POSIX
 * calls and Qt's event loop. The sending side, hand_over, works on a non-blocking descriptor and
 * shares one deadline among connecting, sending and waiting for the answer. The receiving side
 * starts with listen; take_connections checks each peer and gives its descriptor to a LaterStart,
 * which reads one line, answers, delivers the text and deletes itself. listener_ also records that
 * this object bound the socket file, so close_listener unlinks the path only then.
 */
#include "desktop/single_instance.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/debug_log.h"
#include "desktop/instance_message.h"
#include "desktop/local_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The socket address of path; false when the path does not fit one.
bool address_of(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    // The >= keeps room for the terminating zero that lstat, chmod and unlink rely on: where
    // sun_path has 108 bytes, a name may have 107.
    if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

// Waits until fd is ready for events or the deadline has passed.
bool wait_until(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Recomputed on each pass, so signals cannot stretch the wait: interrupted after 1200 of
        // 3000 ms, it polls again for about 1800. The clamp to 0 matters because a negative
        // timeout would make poll wait without limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watched{fd, events, 0};
        const int ready =
            ::poll(&watched, 1, static_cast<int>(std::max<long long>(0, left.count())));
        // A hang-up or error also counts as ready; the caller's next send or recv then reports it.
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

// Connects to the start listening at address: 0, or why not. A full backlog is tried again
// until the deadline.
int connect_to(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    const auto* peer = reinterpret_cast<const sockaddr*>(&address);
    while (::connect(fd, peer, sizeof address) != 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return errno;
        // connect did not report this code itself; it is returned so that connect_failure answers
        // NoAnswer.
        if (Clock::now() >= deadline) return ETIMEDOUT;
        ::usleep(10'000);
    }
    return 0;
}

SingleInstance::HandOver connect_failure(int code) {
    // ENOENT means no file at the path, ECONNREFUSED a socket file without a listener. Codes not
    // named here, such as EACCES, end as Foreign.
    if (code == ENOENT || code == ECONNREFUSED) return SingleInstance::HandOver::NoInstance;
    if (code == ETIMEDOUT) return SingleInstance::HandOver::NoAnswer;
    return SingleInstance::HandOver::Foreign;
}

// Removes a socket file of this user's that nothing listens on any more, left by a client that
// was killed. A socket that answers stays, so that two starts at once cannot take it from each
// other, and so does anything else at the path: binding the path then fails.
void remove_stale_socket(const sockaddr_un& address) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at the path is not taken for a socket and
    // stays.
    if (::lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
        return;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    const auto* peer = reinterpret_cast<const sockaddr*>(&address);
    // Only a refusal proves that nobody listens. A full backlog gives EAGAIN, which means a live
    // listener, and the file stays.
    if (::connect(probe, peer, sizeof address) != 0 && errno == ECONNREFUSED)
        ::unlink(address.sun_path);
    ::close(probe);
}

bool cannot_listen(const QString& name, const char* why) {
    log_error("Cannot listen on " + name.toStdString() + ": " + why);
    return false;
}

// bytes is a private copy that shrinks as parts go out: after 4 of 10 bytes are sent, 6 remain for
// the next pass. True means the kernel took them all, not that the peer has read them.
bool send_all(int fd, QByteArray bytes, Clock::time_point deadline) {
    while (!bytes.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // could end the process.
        const ssize_t sent = ::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove(0, sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!wait_until(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

// The first line the peer sends, or an empty text when none comes in time.
QByteArray read_line(int fd, Clock::time_point deadline) {
    QByteArray line;
    char piece[64];
    // The size limit ends the loop even if the peer keeps sending without a line feed.
    while (!line.contains('\n') && line.size() < kMaxMessage) {
        const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
        if (got > 0) {
            line.append(piece, got);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR) ||
                   !wait_until(fd, POLLIN, deadline)) {
            return {};
        }
    }
    // For "ok\nmore" the index is 2, so the first 3 bytes, "ok\n", are returned. Without a line
    // feed the index is -1 and the result is empty.
    return line.left(line.indexOf('\n') + 1);
}

// One later start's connection: read until its line, answered and closed, or dropped after
// kReadWindowMs or past kMaxMessage bytes without a line.
class LaterStart : public QObject {
  public:
    // Takes over fd, which the destructor closes. The read at the end can already complete the
    // exchange, so deliver may run before the constructor returns.
    LaterStart(int fd, std::function<void(const QString&)> deliver, QObject* parent)
        : QObject(parent),
          fd_(fd),
          readable_(fd, QSocketNotifier::Read),
          deliver_(std::move(deliver)) {
        QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { read(); });
        // If the exchange is over but the object not yet deleted, done_ makes this late call do
        // nothing.
        QTimer::singleShot(kReadWindowMs, this, [this] { finish(false); });
        read();
    }
    ~LaterStart() override {
        // Disabled before the close, so the event loop never watches a descriptor number that is
        // closed or already reused.
        readable_.setEnabled(false);
        ::close(fd_);
    }

  private:
    void read() {
        char piece[4096];
        ssize_t got = 0;
        // Reads until the socket is drained, the peer closes or the exchange ends. The line may
        // come in several pieces, so line_ keeps them between activations.
        while (!done_ && (got = ::recv(fd_, piece, sizeof piece, MSG_DONTWAIT)) > 0) {
            line_.append(piece, got);
            const qsizetype end = line_.indexOf('\n');
            // Tested before the size: a line of exactly kMaxMessage bytes passes, although its
            // line feed takes line_ over the limit checked next.
            if (end >= 0 && end <= kMaxMessage) return take(line_.left(end));
            if (line_.size() > kMaxMessage) return finish(false);
        }
        // With EAGAIN or EINTR the object stays and waits for the notifier; a closed connection or
        // another error ends it.
        if (!done_ && (got == 0 || (errno != EAGAIN && errno != EINTR))) finish(false);
    }

    void take(const QByteArray& line) {
        // Answering first keeps the later start from waiting while deliver_ runs. The object is
        // still alive below, since finish only schedules its deletion. Text that fails the check
        // has been answered too.
        finish(true);
        const QString text = QString::fromUtf8(line);
        if (is_instance_message(text) && deliver_) deliver_(text);
    }

    // A full line, the timer, an oversized message and a closed connection all lead here; done_
    // lets only the first of them act.
    void finish(bool answer) {
        if (done_) return;
        done_ = true;
        readable_.setEnabled(false);
        // A single attempt that does not block; if it fails, the sender sees no answer.
        if (answer) ::send(fd_, kAck.constData(), kAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd_, SHUT_RDWR);
        // Deferred because finish can run inside the notifier's signal or the constructor.
        deleteLater();
    }

    const int fd_;
    QSocketNotifier readable_;
    std::function<void(const QString&)> deliver_;
    QByteArray line_;
    bool done_ = false;
};

}  // namespace

SingleInstance::SingleInstance(QString socket_name) : name_(std::move(socket_name)) {}

SingleInstance::~SingleInstance() {
    close_listener();
}

SingleInstance::HandOver SingleInstance::hand_over(const QString& link, int timeout_ms) {
    // One deadline covers all steps: with 3000 ms, a connect that takes 2000 leaves about 1000 for
    // sending and the answer.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    sockaddr_un address;
    // listen refuses such a name as well, so nothing can be listening under it.
    if (!address_of(name_, address)) return HandOver::NoInstance;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOver::NoInstance;
    // Stays in force when the send fails or the reply is missing or differs from kAck.
    HandOver result = HandOver::NoAnswer;
    if (const int code = connect_to(fd, address, deadline); code != 0) {
        result = connect_failure(code);
    } else if (!local_peer_is_this_user(fd, true)) {
        log_error("The instance socket " + name_.toStdString() + " belongs to another user");
        // The link has not been written at this point.
        result = HandOver::Foreign;
    } else if (send_all(fd, link.toUtf8() + '\n', deadline) && read_line(fd, deadline) == kAck) {
        result = HandOver::Taken;
    }
    ::close(fd);
    return result;
}

bool SingleInstance::listen() {
    sockaddr_un address;
    if (!address_of(name_, address)) return cannot_listen(name_, "the name is too long");
    // Has to come before bind, which fails on an existing file even when its owner has ended.
    remove_stale_socket(address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return cannot_listen(name_, std::strerror(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close may change errno.
        const int code = errno;
        ::close(fd);
        return cannot_listen(name_, std::strerror(code));
    }
    listener_ = fd;  // bound: closing the listener removes the socket file
    // The mode is set before listen, while connections are still refused, so none is accepted
    // under the wider default mode. Up to about 16 starts can queue; beyond that connect_to sees
    // EAGAIN and retries.
    if (::chmod(address.sun_path, 0600) != 0 || ::listen(fd, 16) != 0) {
        const int code = errno;
        close_listener();
        return cannot_listen(name_, std::strerror(code));
    }
    accepting_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(accepting_, &QSocketNotifier::activated, this, &SingleInstance::take_connections);
    return true;
}

void SingleInstance::take_connections() {
    int fd = -1;
    // The listener is non-blocking, so accept4 returns -1 once the queue is empty and the loop
    // ends instead of stalling the event loop.
    while ((fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        if (!local_peer_is_this_user(fd, false)) {
            log_error("Refused a link from another user's process");
            ::close(fd);
            continue;
        }
        // This object is the parent, so connections still open when it is destroyed are deleted
        // and closed with it.
        new LaterStart(
            fd,
            [this](const QString& text) {
                if (on_message) on_message(text);
            },
            this);
    }
}

void SingleInstance::close_listener() {
    // Makes repeated calls harmless and leaves the path alone if bind never succeeded, since the
    // file there may belong to another client.
    if (listener_ < 0) return;
    // The notifier goes before its descriptor is closed, as in LaterStart's destructor.
    delete accepting_;
    accepting_ = nullptr;
    ::close(listener_);
    listener_ = -1;
    ::unlink(QFile::encodeName(name_).constData());
}
