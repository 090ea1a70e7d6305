/*
 * Keeps a private certificate authority and a localhost server certificate on disk, and hands the
 * server pair to the HTTPS server. load_or_create_certificates reads the CA pair first, then the
 * server pair, and builds anew whatever fails its checks. A certificate is filled in by
 * new_certificate, given its issuer and extensions, and signed last. Files are written through a
 * temporary file and a rename. Failures to read lead to a new pair, while failures to build or
 * write throw std::runtime_error.
 */
#include "tools/devplane/certs.h"

#include "tools/devplane/crypto.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Both lifetimes count from the moment of creation, so a server certificate issued late can
// outlast its CA. Once the CA has expired, both are replaced together.
constexpr long kCaDays = 3650;
constexpr long kServerDays = 825;

// A file that is missing or holds no PEM certificate gives a null pointer, not an exception;
// usable_pair then turns that into "create a new one".
X509Ptr read_certificate(const std::filesystem::path& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) return {nullptr, &X509_free};
    return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free};
}

PkeyPtr read_key(const std::filesystem::path& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) return {nullptr, &EVP_PKEY_free};
    return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free};
}

// The data still belongs to the BIO, so it is copied out by length before the BIO is freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Writes through a fresh temporary file created with the given mode, then renames it over path.
void write_file_with_mode(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and replaces the old file in one step. A leftover from an interrupted run is removed first,
    // as O_EXCL would refuse it. A fresh file also matters for the mode, which open applies only
    // when it creates the file.
    std::filesystem::path temp = path;
    temp += ".tmp";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + temp.string());
    // A short write counts as a failure. The calls below stand before "&& ok" so that close runs
    // even after an earlier error, and fsync comes before the rename so that the final name does
    // not point at data not yet on disk.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The PEM text has no passphrase (the cipher is null), so the owner-only mode 0600 is what keeps
// other users from reading the key.
void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot encode private key");
    }
    std::string text = bio_text(bio.get());
    write_file_with_mode(path, text, 0600);
    OPENSSL_cleanse(text.data(), text.size());
}

void write_certificate(const std::filesystem::path& path, X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        throw std::runtime_error("cannot encode certificate");
    }
    write_file_with_mode(path, bio_text(bio.get()), 0644);
}

// Takes ownership of a freshly generated key and turns OpenSSL's null result into an exception, so
// callers need no null check.
PkeyPtr checked(EVP_PKEY* key) {
    if (!key) throw std::runtime_error("cannot generate key");
    return {key, &EVP_PKEY_free};
}

PkeyPtr new_key() {
    return checked(EVP_EC_gen("P-256"));
}

// The CA signs with RSA: Wine's certificate chain check (crypt32) reads an ECDSA signature whose
// r or s is shorter than the curve's 32 bytes as invalid, about one signature in 128, so the
// Windows build under Wine would at random not trust a new CA (CERT_TRUST_IS_NOT_SIGNATURE_VALID).
PkeyPtr new_authority_key() {
    return checked(EVP_RSA_gen(2048));
}

// The context tells OpenSSL which certificates the value refers to: "hash" is computed from the
// public key of cert, and "keyid:always" copies the key identifier of issuer. The key must
// therefore be set on cert, and the issuer must already carry its own identifier. X509_add_ext
// stores a copy, so ext is freed on success and failure alike.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    if (!ok) throw std::runtime_error("cannot add certificate extension");
}

// Builds the part that both kinds of certificate share; the caller still has to set the issuer,
// add extensions and sign.
X509Ptr new_certificate(EVP_PKEY* key, const char* common_name, long days) {
    X509Ptr cert(X509_new(), &X509_free);
    auto serial = random_bytes(16);
    // Clearing the top bit keeps the serial within 16 bytes in DER, where a set top bit would need
    // a leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    // Version 2 means X.509 v3, as the field counts from zero; extensions need v3. The start lies
    // an hour in the past, so a client whose clock runs slightly behind accepts a new certificate.
    bool ok = cert && bn && X509_set_version(cert.get(), 2) == 1 &&
              BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(days), 0,
                               nullptr) != nullptr &&
              X509_set_pubkey(cert.get(), key) == 1;
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    ok = ok &&
         X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("Kolra development"), -1,
                                    -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                    0) == 1;
    if (!ok) throw std::runtime_error("cannot build certificate");
    return cert;
}

// Has to be the last step, since the signature covers the issuer and extensions. X509_sign returns
// the signature's length, so zero or less means failure.
void sign(X509* cert, EVP_PKEY* issuer_key) {
    if (X509_sign(cert, issuer_key, EVP_sha256()) <= 0) {
        throw std::runtime_error("cannot sign certificate");
    }
}

// The issuer is set to its own subject and the key signs itself, which makes this a root. The
// subject key identifier is what server certificates later refer to.
X509Ptr new_ca_certificate(EVP_PKEY* key) {
    X509Ptr cert = new_certificate(key, "Kolra Development CA", kCaDays);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    sign(cert.get(), key);
    return cert;
}

// The issuer name and key identifier come from ca and the signature from ca_key, so the two must
// be a matching pair. Clients match the host against the alternative names, which cover the name
// and the loopback address.
X509Ptr new_server_certificate(EVP_PKEY* key, X509* ca, EVP_PKEY* ca_key) {
    X509Ptr cert = new_certificate(key, "localhost", kServerDays);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    add_extension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_extension(cert.get(), ca, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    sign(cert.get(), ca_key);
    return cert;
}

// X509_cmp_current_time gives 0 on an unreadable time, so that case counts as expired too.
bool still_valid(X509* cert) {
    return X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

// The null checks come first because the OpenSSL calls need both objects. There is no margin
// before expiry: a pair with a minute left still passes.
bool usable_pair(X509* cert, EVP_PKEY* key) {
    return cert && key && X509_check_private_key(cert, key) == 1 && still_valid(cert);
}

// Checks the signature alone, not names or dates, so it detects a server certificate left over
// from an earlier CA with the same name.
bool issued_by(X509* cert, EVP_PKEY* ca_key) {
    return X509_verify(cert, ca_key) == 1;
}

}  // namespace

TlsMaterial load_or_create_certificates(const std::filesystem::path& dir,
                                        const std::function<void(const std::string&)>& log) {
    X509Ptr ca = read_certificate(dir / kCaCertFile);
    PkeyPtr ca_key = read_key(dir / kCaKeyFile);
    bool new_ca = !usable_pair(ca.get(), ca_key.get());
    if (new_ca) {
        ca_key = new_authority_key();
        ca = new_ca_certificate(ca_key.get());
        // The key is written before the certificate. If the process stops between the two, the
        // next start finds a pair that does not match and creates it again.
        write_key(dir / kCaKeyFile, ca_key.get());
        write_certificate(dir / kCaCertFile, ca.get());
        log("created development CA " + (dir / kCaCertFile).string());
    }

    TlsMaterial tls;
    tls.certificate = read_certificate(dir / kServerCertFile);
    tls.key = read_key(dir / kServerKeyFile);
    // A new CA makes the old server certificate worthless even if its own pair is intact, so it is
    // replaced without looking further.
    if (new_ca || !usable_pair(tls.certificate.get(), tls.key.get()) ||
        !issued_by(tls.certificate.get(), ca_key.get())) {
        tls.key = new_key();
        tls.certificate = new_server_certificate(tls.key.get(), ca.get(), ca_key.get());
        write_key(dir / kServerKeyFile, tls.key.get());
        write_certificate(dir / kServerCertFile, tls.certificate.get());
        log("created server certificate for localhost and 127.0.0.1");
    } else {
        log("reusing certificates in " + dir.string());
    }
    return tls;
}
