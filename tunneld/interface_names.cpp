/*
 * Derives interface names by HMAC-SHA-256 under a random key drawn at construction, so equal
 * inputs give equal names only within one instance.
 */
#include "tunneld/interface_names.h"

#include <random>

#include "base/digest.h"

namespace {

constexpr int KEY_BYTES = 32;
constexpr size_t NAME_HEX_DIGITS = 13;

}  // namespace

InterfaceNames::InterfaceNames() {
    std::random_device random;
    for (int i = 0; i < KEY_BYTES; ++i) key_ += static_cast<char>(random() & 0xff);
}

std::string InterfaceNames::for_caller(const std::string& owner,
                                       const std::string& requested) const {
    // The NUL keeps pairs apart: "1" with "23" and "12" with "3" would otherwise hash alike.
    const std::string message = owner + '\0' + requested;
    // "kt" and 13 digits make 15 characters, the most Linux allows an interface name.
    return "kt" + hex_of(hmac_sha256(key_, message)).substr(0, NAME_HEX_DIGITS);
}
