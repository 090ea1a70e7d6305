#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The server's certificate and private key.
struct TlsMaterial {
    X509Ptr certificate{nullptr, &X509_free};
    PkeyPtr key{nullptr, &EVP_PKEY_free};
};

// File names inside the data directory.
inline constexpr const char* kCaCertFile = "ca.pem";
inline constexpr const char* kCaKeyFile = "ca-key.pem";
inline constexpr const char* kServerCertFile = "server.pem";
inline constexpr const char* kServerKeyFile = "server-key.pem";

// Loads the development CA and the server certificate for localhost and 127.0.0.1 from dir,
// creating whichever is missing, unreadable, mismatched or expired. Key files are created
// readable by the owner only. Throws std::runtime_error when a file cannot be written.
TlsMaterial load_or_create_certificates(const std::filesystem::path& dir,
                                        const std::function<void(const std::string&)>& log);
