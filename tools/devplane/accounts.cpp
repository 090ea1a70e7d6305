/*
 * Keeps accounts and tokens in two maps behind one mutex. Registration and login do the slow
 * password hashing outside the lock, so one sign-in doesn't hold up token lookups, and lock only
 * for the map work. Both end by issuing a token, which later leads back to the user name.
 */
#include "tools/devplane/accounts.h"

#include "tools/devplane/crypto.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace {

constexpr int kIterations = 100000;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
constexpr std::size_t kTokenSize = 32;

std::vector<unsigned char> password_hash(const std::string& password,
                                         const std::vector<unsigned char>& salt) {
    std::vector<unsigned char> hash(kHashSize);
    // OpenSSL returns 1 on success. The exception thrown otherwise reaches DevPlane::handle, which
    // answers 500.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                          static_cast<int>(hash.size()), hash.data()) != 1) {
        throw std::runtime_error("password hashing failed");
    }
    return hash;
}

}  // namespace

Accounts::RegisterResult Accounts::register_user(const std::string& username,
                                                 const std::string& email,
                                                 const std::string& password, std::string* token) {
    Account account{email, random_bytes(kSaltSize), {}};
    account.hash = password_hash(password, account.salt);
    std::lock_guard lock(mutex_);
    // emplace leaves an existing account as it was and tests and inserts in one step, so of two
    // racing registrations one gets name_taken. *token is then left alone.
    if (!accounts_.emplace(username, std::move(account)).second) {
        return RegisterResult::name_taken;
    }
    *token = issue_token(username);
    return RegisterResult::created;
}

std::optional<std::string> Accounts::login(const std::string& username,
                                           const std::string& password) {
    std::vector<unsigned char> salt;
    std::vector<unsigned char> expected;
    {
        // Copies the salt and hash out so that the lock is released before hashing.
        std::lock_guard lock(mutex_);
        auto it = accounts_.find(username);
        if (it != accounts_.end()) {
            salt = it->second.salt;
            expected = it->second.hash;
        }
    }
    // An unknown name costs the same hashing work as a wrong password.
    if (salt.empty()) salt.assign(kSaltSize, 0);
    bool match = constant_time_equal(password_hash(password, salt), expected);
    if (!match) return std::nullopt;
    // No method removes or changes an account, so the match still holds when the lock is taken
    // again.
    std::lock_guard lock(mutex_);
    return issue_token(username);
}

std::optional<std::string> Accounts::user_for_token(const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
}

// The caller must hold mutex_. It isn't recursive, so locking it here as well would deadlock.
std::string Accounts::issue_token(const std::string& username) {
    std::string token = to_hex(random_bytes(kTokenSize));
    tokens_[token] = username;
    return token;
}
