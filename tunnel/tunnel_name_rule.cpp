/*
 * Turns a provider id into a tunnel name: a valid id is kept as it is, and any other is replaced
 * by a name derived from its SHA-256.
 */
#include "tunnel/tunnel_name_rule.h"

#include <algorithm>

#include "base/digest.h"

namespace {

constexpr size_t MAX_NAME = 15;
// With the two characters of "k-" this comes to 15, so a derived name just fits MAX_NAME.
constexpr size_t DERIVED_HEX_DIGITS = 13;

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '=' || c == '+' || c == '.' || c == '-';
}

std::string sha256_hex(const std::string& text, size_t digits) {
    return hex_of(sha256(text)).substr(0, digits);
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
