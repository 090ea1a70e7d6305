#pragma once

#include <string>

// A certificate authority and a server certificate for "localhost" and 127.0.0.1, made with
// OpenSSL at test time and written as PEM files into a directory.
struct TestCertificates {
    std::string ca_cert;      // CA certificate (PEM file path)
    std::string server_cert;  // server certificate signed by the CA
    std::string server_key;   // its private key
};

// What is wrong with a server certificate, for the verification cases.
enum class CertificateFlaw {
    None,
    UnknownAuthority,        // signed by an authority other than ca_cert
    Expired,                 // its validity ended an hour ago
    ClientPurpose,           // its extended key usage allows client authentication only
    SigningOnlyUsage,        // its key usage allows certificate signing only
    OutsideNameConstraints,  // ca_cert permits names under example.org only
};

// Creates the files in dir. When self_signed is true the server certificate is signed by another
// authority instead, so it does not verify against ca_cert.
TestCertificates make_test_certificates(const std::string& dir, bool self_signed = false);
TestCertificates make_test_certificates(const std::string& dir, CertificateFlaw flaw);
