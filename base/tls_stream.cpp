/*
 * Opens a TLS client connection on a non-blocking TCP socket and moves bytes over it. open runs
 * three steps in order and stops at the first failure: the roots and credentials are loaded, the
 * looked-up addresses are tried until one leaves its socket in fd_, and the handshake binds
 * session_ to both. When a GnuTLS call would block, poll waits up to wait_s_ seconds for the
 * socket and the call is repeated. During the handshake GnuTLS calls back into the stream to have
 * the peer's chain checked.
 */
#include "base/tls_stream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/address_lookup.h"
#include "base/root_index.h"

namespace {

HttpsOutcome failed(HttpsFailure failure, std::string error) {
    return {failure, 0, std::move(error)};
}

bool is_numeric_address(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool again(long code) {
    return code == GNUTLS_E_AGAIN || code == GNUTLS_E_INTERRUPTED;
}

// Sends as GnuTLS's own push does, but a peer that has gone away is an error, not a SIGPIPE
// that ends the process.
ssize_t send_quietly(gnutls_transport_ptr_t socket, const void* data, size_t size) {
    // The transport pointer is no address: it carries the descriptor number that shake_hands
    // passed to gnutls_transport_set_int2.
    return send(static_cast<int>(reinterpret_cast<intptr_t>(socket)), data, size, MSG_NOSIGNAL);
}

// GnuTLS takes a plain function, so the stream is found through the session pointer, which must be
// set before the handshake. A nonzero result ends the handshake.
int verify_peer(gnutls_session_t session) {
    return static_cast<TlsStream*>(gnutls_library()->gnutls_session_get_ptr(session))
        ->verify_peer(session);
}

}  // namespace

TlsStream::TlsStream(const GnutlsLibrary& tls, int wait_s) : tls_(tls), wait_s_(wait_s) {}

// The session refers to the credentials and the socket, so it goes first. The checks let a stream
// that failed halfway through open be destroyed too.
TlsStream::~TlsStream() {
    if (session_) tls_.gnutls_deinit(session_);
    if (credentials_) tls_.gnutls_certificate_free_credentials(credentials_);
    if (fd_ >= 0) close(fd_);
}

HttpsOutcome TlsStream::open(const std::string& host, int port, const std::string& ca_bundle) {
    HttpsOutcome outcome = trust(ca_bundle);
    if (outcome.failure == HttpsFailure::None) outcome = connect_to(host, port);
    if (outcome.failure == HttpsFailure::None) outcome = shake_hands(host);
    return outcome;
}

// The roots are found when the peer's chain is in (verify_peer): only those that may have
// issued it are read.
HttpsOutcome TlsStream::trust(const std::string& ca_bundle) {
    roots_ = ca_bundle.empty() ? RootIndex::system(tls_) : RootIndex::read(tls_, ca_bundle);
    if (!roots_) {
        return failed(HttpsFailure::Untrusted, ca_bundle.empty()
                                                   ? "No trusted root certificate"
                                                   : "No certificate in the CA bundle");
    }
    if (tls_.gnutls_certificate_allocate_credentials(&credentials_) < 0) {
        // Keeps the destructor from freeing credentials that were never allocated.
        credentials_ = nullptr;
        return failed(HttpsFailure::Unreachable, "Out of memory for the TLS credentials");
    }
    tls_.gnutls_certificate_set_verify_function(credentials_, ::verify_peer);
    return {};
}

// Runs inside gnutls_handshake, so roots_, credentials_ and host_ must be set by then.
int TlsStream::verify_peer(gnutls_session_t session) const {
    return verify_against(tls_, session, credentials_, *roots_, host_);
}

// Tries the addresses in the order of the lookup, and the first to connect wins. Each has its own
// wait: with wait_s_ at 10, three silent addresses take about 30 s after the lookup. One timeout
// among them makes the whole outcome TimedOut, even when a later address refused the connection.
HttpsOutcome TlsStream::connect_to(const std::string& host, int port) {
    std::vector<SocketAddress> addresses;
    std::string error;
    const LookupOutcome lookup = look_up(host, port, wait_s_, addresses, error);
    if (lookup == LookupOutcome::TimedOut) return timed_out();
    if (lookup == LookupOutcome::NotFound) return failed(HttpsFailure::Unreachable, error);
    bool slow = false;
    for (const SocketAddress& address : addresses) {
        const int code = connect_one(address);
        if (code == 0) return {};
        slow = slow || code == ETIMEDOUT;
        error = "Could not connect to " + host + ": " + std::strerror(code);
    }
    if (slow) return timed_out();
    return failed(HttpsFailure::Unreachable, error.empty() ? "Could not connect" : error);
}

// Connects to one address: 0, or why not (ETIMEDOUT once wait_s has passed).
int TlsStream::connect_one(const SocketAddress& address) {
    // Non-blocking, so that poll bounds the wait for the connection; SOCK_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    fd_ = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errno;
    const sockaddr* peer = reinterpret_cast<const sockaddr*>(&address.storage);
    int code = ::connect(fd_, peer, address.size) == 0 ? 0 : errno;
    if (code == EINPROGRESS) {
        socklen_t size = sizeof code;
        // The socket also turns ready when the connection fails, so readiness alone proves
        // nothing: SO_ERROR then puts the real result in code, 0 for connected.
        code = wait_for(POLLOUT) ? 0 : ETIMEDOUT;
        if (code == 0) getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &size);
    }
    if (code != 0) {
        // The next address needs a new socket, and with fd_ at -1 the destructor does not close
        // this one a second time.
        close(fd_);
        fd_ = -1;
    }
    return code;
}

HttpsOutcome TlsStream::shake_hands(const std::string& host) {
    if (tls_.gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK) < 0) {
        session_ = nullptr;
        return failed(HttpsFailure::Unreachable, "Could not start TLS");
    }
    // A numeric address is no server name.
    if (!is_numeric_address(host))
        tls_.gnutls_server_name_set(session_, GNUTLS_NAME_DNS, host.data(), host.size());
    tls_.gnutls_set_default_priority(session_);
    tls_.gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
    // The host and the session pointer come before the handshake, because the verify callback
    // reads both during it.
    host_ = host;
    tls_.gnutls_session_set_ptr(session_, this);
    tls_.gnutls_transport_set_int2(session_, fd_, fd_);
    tls_.gnutls_transport_set_push_function(session_, send_quietly);
    int code = 0;
    // A code that is neither fatal nor a would-block, such as a warning alert, goes straight into
    // another call without waiting.
    while ((code = tls_.gnutls_handshake(session_)) < 0) {
        if (tls_.gnutls_error_is_fatal(code)) return tls_failure(code);
        if (again(code) && !wait_for_tls()) return timed_out();
    }
    return {};
}

// GnuTLS may take only part of the data: of 20000 bytes one call may send 16384, leaving 3616 for
// the next round. After a would-block the call is repeated with the same data, as GnuTLS requires.
HttpsOutcome TlsStream::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = tls_.gnutls_record_send(session_, data.data(), data.size());
        if (sent > 0) {
            data.remove_prefix(static_cast<size_t>(sent));
        } else if (!again(sent)) {
            return tls_failure(static_cast<int>(sent));
        } else if (!wait_for(POLLOUT)) {
            return timed_out();
        }
    }
    return {};
}

long TlsStream::read(char* buffer, size_t size, HttpsOutcome& failure) {
    for (;;) {
        const ssize_t got = tls_.gnutls_record_recv(session_, buffer, size);
        // A close without TLS's own closing message: the reply's framing tells whether the
        // reply is whole.
        if (got >= 0 || got == GNUTLS_E_PREMATURE_TERMINATION) return got > 0 ? got : 0;
        if (!again(got) && tls_.gnutls_error_is_fatal(static_cast<int>(got))) {
            failure = tls_failure(static_cast<int>(got));
            return -1;
        }
        // Bytes that GnuTLS has already taken off the socket do not make it readable again, so
        // polling while some are pending could time out with data at hand.
        if (again(got) && !tls_.gnutls_record_check_pending(session_) && !wait_for(POLLIN)) {
            failure = timed_out();
            return -1;
        }
    }
}

// True as well when poll reports an error or a hang-up: the next call on the socket then brings
// the actual failure. A signal starts the wait again at its full length.
bool TlsStream::wait_for(short events) const {
    pollfd watched{fd_, events, 0};
    int ready = 0;
    do {
        ready = poll(&watched, 1, wait_s_ * 1000);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool TlsStream::wait_for_tls() const {
    // A handshake both sends and receives; direction 1 means that it stopped while writing.
    // Waiting for the other event could last until the timeout.
    return wait_for(tls_.gnutls_record_get_direction(session_) == 1 ? POLLOUT : POLLIN);
}

HttpsOutcome TlsStream::timed_out() const {
    return failed(HttpsFailure::TimedOut,
                  "Timed out: no data for " + std::to_string(wait_s_) + " s");
}

// Only the two certificate codes count as Untrusted; other TLS errors are reported as Unreachable,
// with GnuTLS's own text after the prefix.
HttpsOutcome TlsStream::tls_failure(int code) const {
    const bool untrusted =
        code == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || code == GNUTLS_E_CERTIFICATE_ERROR;
    return failed(untrusted ? HttpsFailure::Untrusted : HttpsFailure::Unreachable,
                  std::string(untrusted ? "The server's certificate did not verify: " : "TLS: ") +
                      tls_.gnutls_strerror(code));
}
