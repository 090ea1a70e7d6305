/*
 * Wraps OpenSSL's random, base64 and comparison calls in standard containers. Random failures
 * throw, while malformed base64 gives nullopt, because it can come from input. The functions share
 * no state and can be called in any order.
 */
#include "tools/devplane/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

std::vector<unsigned char> random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // RAND_bytes reports failure as 0 or -1, so anything but 1 must stop the caller from using the
    // zero-filled buffer.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return bytes;
}

std::string to_hex(const std::vector<unsigned char>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string base64_encode(const std::vector<unsigned char>& bytes) {
    // Every started group of 3 bytes takes 4 characters: 32 bytes give 4 * (34 / 3) = 44.
    // EVP_EncodeBlock also writes a final NUL, which falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

namespace {

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Stricter than EVP_DecodeBlock, which skips surrounding white space. At most two '=' count as
// padding, so "====" fails on its first character. Empty text is refused, although base64_encode
// gives it for no bytes.
bool well_formed_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!is_base64_char(text[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (!well_formed_base64(text)) return std::nullopt;
    std::vector<unsigned char> out(3 * text.size() / 4);
    int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so these are cut off: "QQ==" yields 3 bytes,
    // less 2 for padding, leaving 1.
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

// The size test must come first, because CRYPTO_memcmp reads the same length from both sides. Two
// empty vectors compare equal.
bool constant_time_equal(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
