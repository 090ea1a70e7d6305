/*
 * Classifies a sign-in or registration reply by its body first and its status second, so an
 * unparsable body stays Unreadable even with a 200.
 */
#include "connection/auth_reply.h"

#include "connection/failure_reason.h"
#include "controlplane/records.h"

AuthOutcome read_auth_reply(const ApiReply& reply) {
    AuthOutcome outcome;
    // Set before the first return so that every outcome carries it; only a non-empty token clears
    // it.
    outcome.reason = reply_failure_reason(reply.status);
    const auto body = parse_body(reply.body);
    if (!body || !body->is_object()) return outcome;
    if (reply.status == 200) {
        outcome.kind = AuthOutcome::Kind::Success;
        auto token = json_string(*body, "token");
        if (token && !token->empty()) {
            outcome.token = std::move(token);
            outcome.reason.clear();
        }
        return outcome;
    }
    outcome.kind = AuthOutcome::Kind::Refused;
    outcome.detail = QString::fromStdString(detail_text(*body).value_or("Failed"));
    return outcome;
}
