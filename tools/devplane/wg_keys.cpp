/*
 * Makes and checks X25519 keys through OpenSSL and converts them between raw bytes and base64. Key
 * text is produced by raw_key alone, and PkeyPtr frees the key objects on every path, exceptions
 * included.
 */
#include "tools/devplane/wg_keys.h"

#include "tools/devplane/crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kKeySize = 32;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string raw_key(EVP_PKEY* key, bool private_part) {
    std::vector<unsigned char> bytes(kKeySize);
    std::size_t len = bytes.size();
    int ok = private_part ? EVP_PKEY_get_raw_private_key(key, bytes.data(), &len)
                          : EVP_PKEY_get_raw_public_key(key, bytes.data(), &len);
    // len went in as the buffer size and comes back as the number of bytes written, so a short key
    // is caught here.
    if (ok != 1 || len != kKeySize) throw std::runtime_error("cannot read X25519 key");
    std::string text = base64_encode(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

}  // namespace

WgKeyPair generate_wg_keypair() {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("cannot generate X25519 key");
    return {raw_key(key.get(), true), raw_key(key.get(), false)};
}

std::optional<std::string> wg_public_key_for(const std::string& private_key) {
    auto bytes = base64_decode(private_key);
    if (!bytes || bytes->size() != kKeySize) return std::nullopt;
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes->data(), kKeySize),
                &EVP_PKEY_free);
    // OpenSSL has its own copy by now, so the decoded private key is wiped before the result is
    // checked, on failure too.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    if (!key) return std::nullopt;
    return raw_key(key.get(), false);
}

bool is_wg_key(const std::string& text) {
    auto bytes = base64_decode(text);
    return bytes && bytes->size() == kKeySize;
}
