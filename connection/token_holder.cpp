/*
 * Guards the token with a mutex and mirrors its presence in an atomic flag that is read without
 * locking.
 */
#include "connection/token_holder.h"

std::optional<std::string> TokenHolder::get() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void TokenHolder::set(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    held_ = token_.has_value();
}
