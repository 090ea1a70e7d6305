#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/address_lookup.h"
#include "base/gnutls_library.h"
#include "base/https_exchange.h"
#include "base/root_index.h"

// One TLS connection over TCP, its peer verified against the trust anchors and the host name.
// Each wait for the peer (the name lookup, the connection, the handshake, every read and every
// write) ends after wait_s without progress.
class TlsStream {
  public:
    TlsStream(const GnutlsLibrary& tls, int wait_s);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Connects and shakes hands; the outcome's failure is None once the stream is ready.
    // ca_bundle: PEM file whose certificates are the only trust anchors; empty: the system's.
    HttpsOutcome open(const std::string& host, int port, const std::string& ca_bundle);
    HttpsOutcome write(std::string_view data);
    // Reads what arrives next: the number of bytes, 0 once the peer has closed, or -1 with the
    // failure in failure.
    long read(char* buffer, size_t size, HttpsOutcome& failure);
    // Checks the peer's chain during the handshake: 0 when it verifies.
    int verify_peer(gnutls_session_t session) const;

  private:
    HttpsOutcome connect_to(const std::string& host, int port);
    int connect_one(const SocketAddress& address);
    HttpsOutcome trust(const std::string& ca_bundle);
    HttpsOutcome shake_hands(const std::string& host);
    bool wait_for(short events) const;
    bool wait_for_tls() const;
    HttpsOutcome timed_out() const;
    HttpsOutcome tls_failure(int code) const;

    const GnutlsLibrary& tls_;
    const int wait_s_;
    int fd_ = -1;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    std::shared_ptr<const RootIndex> roots_;
    std::string host_;
    gnutls_session_t session_ = nullptr;
};
