/*
 * Makes a self-signed certificate for the loopback address and serves HTTP or HTTPS from a thread
 * of its own. The constructor already binds the port, so url() is valid and routes can be added
 * before start() begins to answer. The destructor stops the loop and joins the thread.
 */
#include "tls_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace {

void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is given as both issuer and subject, because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("cannot build certificate extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one still has to be freed here.
    X509_EXTENSION_free(ext);
}

X509* self_signed(EVP_PKEY* key, const QString& name) {
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day ahead, so a small clock difference does not make it "not
    // yet valid".
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    const QByteArray common_name = name.toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.constData()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, subject);
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    // url() uses the numeric address, and a client that checks names compares that with IP
    // entries, not with DNS ones.
    add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // The signature covers all the fields set above, so signing comes last; a later change would
    // invalidate it.
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

template <typename Write>
void write_pem(const QString& path, Write write) {
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!file) throw std::runtime_error("cannot write PEM file");
    const bool ok = write(file);
    // Closed before the result is looked at, so a failed write does not leave the file open.
    std::fclose(file);
    if (!ok) throw std::runtime_error("cannot write PEM file");
}

}  // namespace

TestCertificate make_test_certificate(const QTemporaryDir& dir, const QString& name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("cannot make key");
    X509* cert = self_signed(key, name);
    TestCertificate out{dir.filePath(name + ".crt"), dir.filePath(name + ".key")};
    write_pem(out.cert_pem, [&](FILE* f) { return PEM_write_X509(f, cert) == 1; });
    write_pem(out.key_pem, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

LoopbackServer::LoopbackServer(const TestCertificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(certificate.cert_pem.toLocal8Bit().constData(),
                                                   certificate.key_pem.toLocal8Bit().constData())),
      scheme_("https") {
    // The SSLServer constructor does not throw on a certificate or key it cannot load, so this has
    // to be asked.
    if (!server_->is_valid()) throw std::runtime_error("test server has no usable certificate");
    bind();
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {
    bind();
}

void LoopbackServer::bind() {
    // The system picks the free port, so test programs running side by side do not collide.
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
        // Also set when the loop ends without ever having run, since the destructor would
        // otherwise wait for is_running() forever.
        finished_ = true;
    });
}

QString LoopbackServer::url(const QString& path) const {
    return QString("%1://127.0.0.1:%2%3").arg(scheme_).arg(port_).arg(path);
}
