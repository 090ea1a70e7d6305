#include "tunnel/tunnel_name_rule.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace {

constexpr size_t MAX_NAME = 15;
constexpr size_t DERIVED_HEX_DIGITS = 13;

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '=' || c == '+' || c == '.' || c == '-';
}

std::string sha256_hex(const std::string& text, size_t digits) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
    }
    return out.substr(0, digits);
}

}  // namespace

bool is_valid_tunnel_name(std::string_view name) {
    if (name.empty() || name.size() > MAX_NAME || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), name_char);
}

std::string tunnel_name_for(const std::string& provider_id) {
    if (is_valid_tunnel_name(provider_id)) return provider_id;
    return "k-" + sha256_hex(provider_id, DERIVED_HEX_DIGITS);
}
