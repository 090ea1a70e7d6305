#pragma once

#include <string>
#include <string_view>

// SHA-256 and its HMAC from the system's cryptography: OpenSSL's libcrypto, on Windows the
// system's CNG (bcrypt). Both return the 32 raw bytes of the digest.
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// The bytes in lower-case hex, two digits each.
std::string hex_of(std::string_view bytes);
