#pragma once

#include <optional>
#include <string>

// WireGuard keys: X25519, written as base64 of the raw 32 bytes.
struct WgKeyPair {
    std::string private_key;
    std::string public_key;
};

// A fresh key pair; throws std::runtime_error when OpenSSL cannot make one.
WgKeyPair generate_wg_keypair();

// The public key that belongs to a base64 private key, or nullopt for a malformed one.
std::optional<std::string> wg_public_key_for(const std::string& private_key);

// True for the base64 form of exactly 32 bytes.
bool is_wg_key(const std::string& text);
