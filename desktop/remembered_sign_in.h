#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "connection/sign_in_store.h"

// The text of a remembered sign-in as the keyring keeps it: {"token":...,"user":...}.
std::string remembered_sign_in_text(const RememberedSignIn& sign_in);

// The sign-in in text, or nothing unless text is such an object, at most 64 KiB, whose user
// and token are non-empty texts without control characters (a token goes into a header line,
// a user name into the log and onto the screen). Other apps of the session can write to the
// keyring, so its text is checked like any other from outside.
std::optional<RememberedSignIn> read_remembered_sign_in(std::string_view text);
