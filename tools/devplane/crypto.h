#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small wrappers around OpenSSL used throughout the development control plane.

// Cryptographically strong random bytes; throws std::runtime_error when the generator fails.
std::vector<unsigned char> random_bytes(std::size_t count);

// Lower-case hexadecimal form of bytes.
std::string to_hex(const std::vector<unsigned char>& bytes);

// Standard base64 with padding.
std::string base64_encode(const std::vector<unsigned char>& bytes);
// Decodes standard base64 with padding; nullopt for anything malformed.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equal(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);
