/*
 * Computes SHA-256 and HMAC-SHA-256 with OpenSSL's one-shot calls. A failed call becomes an
 * exception, so no caller receives an unfinished digest.
 */
#include "base/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace {

constexpr unsigned SHA256_BYTES = 32;

}  // namespace

std::string sha256(std::string_view data) {
    unsigned char digest[SHA256_BYTES];
    unsigned int size = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char digest[SHA256_BYTES];
    unsigned int size = 0;
    // HMAC takes the key's length as an int, so the key must be shorter than 2 GiB.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &size))
        throw std::runtime_error("HMAC-SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), size);
}
