/*
 * Runs SHA-256 and HMAC-SHA-256 through one CNG sequence: open the algorithm, create the hash,
 * feed the data, finish. Each step runs only if those before it succeeded, and both handles are
 * released before a failure is thrown.
 */
#include "base/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

namespace {

constexpr ULONG SHA256_BYTES = 32;

// CNG declares its input pointers non-const although it only reads through them here, hence the
// cast.
PUCHAR bytes_of(std::string_view text) {
    return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

// One SHA-256 run, keyed (an HMAC) when keyed is set.
std::string digest(std::string_view key, bool keyed, std::string_view data) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    UCHAR out[SHA256_BYTES];
    // A key is accepted only by a provider opened with the HMAC flag, so both depend on keyed.
    bool done = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
        &algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0));
    done = done && BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0,
                                                   keyed ? bytes_of(key) : nullptr,
                                                   keyed ? static_cast<ULONG>(key.size()) : 0, 0));
    done = done &&
           BCRYPT_SUCCESS(BCryptHashData(hash, bytes_of(data), static_cast<ULONG>(data.size()), 0));
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, out, SHA256_BYTES, 0));
    // The hash goes before the provider it was created from.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(out), SHA256_BYTES);
}

}  // namespace

std::string sha256(std::string_view data) {
    return digest({}, false, data);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    return digest(key, true, data);
}
