/*
 * Makes a throwaway authority and a server certificate for localhost with OpenSSL and writes them
 * as PEM files for a test's TLS server and client. The requested flaw is first turned into a set
 * of extension values, which new_cert() then applies to the authority or to the server
 * certificate, whichever the value concerns. For an unknown authority the values stay sound and a
 * second authority, whose certificate is not written, signs instead. Keys and certificates are
 * held by unique_ptr, so they are freed on exceptions too.
 */
#include "test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() {
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// Authorities sign with RSA: Wine's certificate chain check rejects now and then a valid ECDSA
// signature (CERT_TRUST_IS_NOT_SIGNATURE_VALID), which would make the tests fail at random there.
Key new_authority_key() {
    return Key(EVP_RSA_gen(2048), &EVP_PKEY_free);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives the extension code the certificates it may need: "hash" for the key
    // identifier is computed from the subject's public key, so that key must be set before.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad certificate extension");
    // X509_add_ext() stores a copy, at the end for -1, so the extension made here must still be
    // freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The extensions that a flaw changes, with the defaults of a sound certificate.
struct Extensions {
    const char* extended_usage = "serverAuth";
    const char* usage = nullptr;  // none: any use
    const char* name_constraints = nullptr;
    // Seconds from now until the certificate expires; negative means it already has.
    long not_after_s = 7L * 24 * 3600;
};

Extensions extensions_with(CertificateFlaw flaw) {
    Extensions extensions;
    // Validity starts 7200 s ago in new_cert(), so the certificate was valid from two hours ago
    // until one hour ago: expired, yet with its dates in proper order.
    if (flaw == CertificateFlaw::Expired) extensions.not_after_s = -3600;
    if (flaw == CertificateFlaw::ClientPurpose) extensions.extended_usage = "clientAuth";
    // The key may then sign certificates but not take part in a TLS handshake as a server's key.
    if (flaw == CertificateFlaw::SigningOnlyUsage) extensions.usage = "critical,keyCertSign";
    if (flaw == CertificateFlaw::OutsideNameConstraints)
        extensions.name_constraints = "critical,permitted;DNS:example.org";
    return extensions;
}

// Without an issuer the result is a self-signed authority, with one it is a server certificate
// signed by issuer_key. The two kinds read different fields of extensions, so the same set can be
// passed for both.
Cert new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
              long serial, const Extensions& extensions = {}) {
    Cert cert(X509_new(), &X509_free);
    // Versions count from 0, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -7200);
    // An authority keeps its seven days whatever the flaw, so that Expired concerns the server
    // certificate alone.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                    issuer ? extensions.not_after_s : 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    // Copies the signer's subject. For an authority that is the certificate itself, so its own
    // name must be filled in by now.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (!issuer) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        if (extensions.name_constraints)
            add_extension(cert.get(), signer, NID_name_constraints, extensions.name_constraints);
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_extension(cert.get(), signer, NID_ext_key_usage, extensions.extended_usage);
        if (extensions.usage) add_extension(cert.get(), signer, NID_key_usage, extensions.usage);
    }
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // The signature covers the fields and extensions above, so signing comes last; a change after
    // it would make the certificate invalid.
    X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

void write_cert(const std::string& path, X509* cert) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

void write_key(const std::string& path, EVP_PKEY* key) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    // No cipher and no passphrase: the key is written unencrypted, so a server can load it without
    // a prompt.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

}  // namespace

TestCertificates make_test_certificates(const std::string& dir, bool self_signed) {
    // Despite the parameter's name, true gives a certificate signed by an authority that ca.pem
    // does not hold, not one that signs itself.
    return make_test_certificates(
        dir, self_signed ? CertificateFlaw::UnknownAuthority : CertificateFlaw::None);
}

TestCertificates make_test_certificates(const std::string& dir, CertificateFlaw flaw) {
    const Extensions extensions = extensions_with(flaw);
    // Every authority gets its own name, so that bundles holding several of them still verify.
    unsigned char salt[8];
    RAND_bytes(salt, sizeof salt);
    std::string ca_name = "Kolra Test CA ";
    // The low four bits of each byte pick one hex digit, so 0xa7 gives "7" and the eight bytes
    // give eight digits.
    for (unsigned char byte : salt) ca_name += "0123456789abcdef"[byte & 15];
    Key ca_key = new_authority_key();
    Cert ca = new_cert(ca_key.get(), ca_name.c_str(), nullptr, nullptr, 1, extensions);
    Key server_key = new_key();
    Key other_key = new_authority_key();
    // Built with the default extensions, so that its being unknown is the sole thing wrong with a
    // certificate it signs.
    Cert other_ca =
        new_cert(other_key.get(), (ca_name + " untrusted").c_str(), nullptr, nullptr, 3);
    Cert server =
        flaw == CertificateFlaw::UnknownAuthority
            ? new_cert(server_key.get(), "localhost", other_ca.get(), other_key.get(), 4,
                       extensions)
            : new_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, extensions);
    TestCertificates files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    // ca.pem holds the first authority even when the other one signed, so a client that trusts
    // this file finds no issuer for the server certificate. The authorities' private keys are not
    // written and are gone on return.
    write_cert(files.ca_cert, ca.get());
    write_cert(files.server_cert, server.get());
    write_key(files.server_key, server_key.get());
    return files;
}
