/*
 * Runs an httplib server on a free loopback port, over TLS or plain HTTP, for tests that register
 * their own handlers. The constructors bind the port, so url() works at once; start() then runs
 * the accept loop on thread_, and the destructor stops and joins it. The two TLS counters read
 * OpenSSL's statistics from the server's context.
 */
#include "tls_fixture.h"

#include <QDir>

#include <stdexcept>

#include "base/https_exchange.h"
#include "test_certs.h"

TestCertificate make_test_certificate(const QTemporaryDir& dir, const QString& name,
                                      CertificateFlaw flaw) {
    // A folder per name keeps several certificate sets in one directory from overwriting each
    // other.
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    const TestCertificates files = make_test_certificates(folder.toStdString(), flaw);
    return {QString::fromStdString(files.server_cert), QString::fromStdString(files.server_key),
            QString::fromStdString(files.ca_cert)};
}

LoopbackServer::LoopbackServer(const TestCertificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(certificate.cert_pem.toLocal8Bit().constData(),
                                                   certificate.key_pem.toLocal8Bit().constData())),
      scheme_("https") {
    if (!server_->is_valid()) throw std::runtime_error("test server has no usable certificate");
    bind();
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {
    bind();
}

LoopbackServer::LoopbackServer(const TestCertificate& certificate, int max_version)
    : scheme_("https") {
    const std::string cert = certificate.cert_pem.toStdString();
    const std::string key = certificate.key_pem.toStdString();
    // The callback runs inside the SSLServer constructor, so capturing the locals by reference is
    // enough. The first step that fails makes it return false, which is_valid() reports below.
    // Security level 0 is needed because OpenSSL's usual level can refuse TLS 1.0 and 1.1.
    server_ = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
        return SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_set_max_proto_version(&ctx, max_version) == 1 &&
               SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION) == 1 &&
               SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0") == 1;
    });
    if (!server_->is_valid()) throw std::runtime_error("test server has no usable TLS set-up");
    bind();
}

long LoopbackServer::tls_handshakes() const {
    // The cast gives null for a plain HTTP server, which therefore reports zero.
    auto* tls = dynamic_cast<httplib::SSLServer*>(server_.get());
    return tls ? SSL_CTX_sess_accept_good(tls->ssl_context()) : 0;
}

long LoopbackServer::tls_resumed() const {
    auto* tls = dynamic_cast<httplib::SSLServer*>(server_.get());
    return tls ? SSL_CTX_sess_hits(tls->ssl_context()) : 0;
}

void LoopbackServer::bind() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind");
}

// finished_ covers a loop that ended before is_running() was seen true; waiting on is_running()
// alone would then spin for ever. A server that was not started has no joinable thread and skips
// the wait.
LoopbackServer::~LoopbackServer() {
    // A connection the client keeps would hold a server thread until its keep-alive ends.
    close_kept_connections();
    // stop() only reaches a loop that has begun, so let it begin first.
    while (thread_.joinable() && !server_->is_running() && !finished_) std::this_thread::yield();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        finished_ = true;
    });
}

// By name: Schannel matches only a host name, not an IP address, against the certificate.
QString LoopbackServer::url(const QString& path) const {
    // path brings its own leading slash; none is added after the port.
    return QString("%1://localhost:%2%3").arg(scheme_).arg(port_).arg(path);
}
