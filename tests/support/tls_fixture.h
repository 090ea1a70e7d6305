#pragma once

#include <httplib.h>

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

#include "test_certs.h"

// A server certificate for localhost and 127.0.0.1 and the authority that signed it, as PEM files.
struct TestCertificate {
    QString cert_pem;
    QString key_pem;
    QString ca_pem;
};
TestCertificate make_test_certificate(const QTemporaryDir& dir, const QString& name,
                                      CertificateFlaw flaw = CertificateFlaw::None);

// An HTTPS server (plain HTTP without a certificate) on a free loopback port, serving from its
// own thread until destroyed.
class LoopbackServer {
  public:
    explicit LoopbackServer(const TestCertificate& certificate);
    LoopbackServer();
    // An HTTPS server that speaks no TLS version above max_version (TLS1_1_VERSION, say), with
    // the weak ciphers such a version needs allowed.
    LoopbackServer(const TestCertificate& certificate, int max_version);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& routes() { return *server_; }
    // Starts serving; the port is already listening when the constructor returns.
    void start();
    QString url(const QString& path) const;
    // TLS handshakes completed so far, and how many of them resumed an earlier session.
    long tls_handshakes() const;
    long tls_resumed() const;

  private:
    void bind();

    std::unique_ptr<httplib::Server> server_;
    QString scheme_;
    int port_ = 0;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};
