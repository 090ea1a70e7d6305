#include "tls_fixture.h"

#include <QDir>

#include <stdexcept>

#include "test_certs.h"

TestCertificate make_test_certificate(const QTemporaryDir& dir, const QString& name) {
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    const TestCertificates files = make_test_certificates(folder.toStdString());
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

void LoopbackServer::bind() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind");
}

LoopbackServer::~LoopbackServer() {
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
    return QString("%1://localhost:%2%3").arg(scheme_).arg(port_).arg(path);
}
