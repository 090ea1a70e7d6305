#pragma once

#include <string>

// A certificate authority and a server certificate for "localhost" and 127.0.0.1, made with
// OpenSSL at test time and written as PEM files into a directory.
struct TestCertificates {
    std::string ca_cert;      // CA certificate (PEM file path)
    std::string server_cert;  // server certificate signed by the CA
    std::string server_key;   // its private key
};

// Creates the files in dir. When self_signed is true the server certificate is signed by its own
// key instead, so it does not verify against ca_cert.
TestCertificates make_test_certificates(const std::string& dir, bool self_signed = false);
