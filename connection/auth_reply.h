#pragma once

#include <QString>

#include <optional>
#include <string>

#include "controlplane/api_request.h"

// What a sign-in or account-creation reply comes to.
struct AuthOutcome {
    enum class Kind { Success, Refused, Unreadable } kind = Kind::Unreadable;
    std::optional<std::string> token;  // non-empty when present
    QString detail;                    // the text shown for Refused
    std::string reason;                // why it was not a success, for the status tooltip
};

// 200 with an object body is Success (token present only when non-empty text); any other status
// with an object body is Refused with its detail or "Failed"; anything else is Unreadable. Both
// carry the reason reply_failure_reason gives.
AuthOutcome read_auth_reply(const ApiReply& reply);
