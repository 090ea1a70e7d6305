#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// User accounts and bearer tokens, held in memory for the run. Passwords are kept only as
// salted PBKDF2-HMAC-SHA256 hashes. Safe to use from several threads.
class Accounts {
  public:
    enum class RegisterResult { created, name_taken };

    // Creates the account; on success *token receives its first bearer token.
    RegisterResult register_user(const std::string& username, const std::string& email,
                                 const std::string& password, std::string* token);

    // A new bearer token for matching credentials, or nullopt. Earlier tokens stay valid.
    std::optional<std::string> login(const std::string& username, const std::string& password);

    // The user a bearer token belongs to, or nullopt for an unknown token.
    std::optional<std::string> user_for_token(const std::string& token) const;

  private:
    struct Account {
        std::string email;
        std::vector<unsigned char> salt;
        std::vector<unsigned char> hash;
    };

    std::string issue_token(const std::string& username);

    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> tokens_;
};
