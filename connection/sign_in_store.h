#pragma once

#include <functional>
#include <optional>
#include <string>

// A sign-in that a later start can take up again: the user name and the bearer token. The
// password is never kept.
struct RememberedSignIn {
    std::string user;
    std::string token;
};

// Where the sign-in is kept from one run to the next. The store is made and called on the UI
// thread, and every answer arrives there later, from its event loop, never inside the call: the
// caller never waits on the store.
class SignInStore {
  public:
    virtual ~SignInStore() = default;

    // The sign-in kept, or nothing when none is kept or it cannot be had.
    virtual void read(std::function<void(std::optional<RememberedSignIn>)> done) = 0;
    // Keeps sign_in in place of any earlier one; done learns whether it is kept.
    virtual void remember(const RememberedSignIn& sign_in, std::function<void(bool)> done) = 0;
    // Forgets the sign-in kept, if any.
    virtual void forget(std::function<void()> done) = 0;
};
