/*
 * Turns the blocking sign-in and registration calls into an AuthOutcome, so an ApiError comes back
 * as a reason in the outcome instead of an exception. A granted sign-in goes on to clear up what
 * earlier sessions left behind.
 */
#include "connection/account_requests.h"

#include "base/debug_log.h"
#include "connection/failure_reason.h"
#include "tunnel/sweeps.h"

AuthOutcome sign_in_now(ControlPlane& plane, const std::string& user, const std::string& pass,
                        const TunnelEnv& tunnel) {
    AuthOutcome outcome;
    try {
        outcome = read_auth_reply(plane.login(user, pass));
    } catch (const ApiError& error) {
        outcome.reason = request_failure_reason(error);
    }
    if (!granted(outcome)) return outcome;
    // Clean-up is best effort: a std::exception here skips the steps after it but leaves the
    // granted outcome unchanged.
    try {
        plane.end_all_sessions(*outcome.token);
        cleanup_stale_wireguard(tunnel);
        log_debug("Post-login cleanup done");
    } catch (const std::exception&) {
    }
    return outcome;
}

AuthOutcome create_account(ControlPlane& plane, const std::string& user, const std::string& email,
                           const std::string& pass) {
    try {
        return read_auth_reply(plane.register_account(user, email, pass));
    } catch (const ApiError& error) {
        AuthOutcome outcome;
        outcome.reason = request_failure_reason(error);
        return outcome;
    }
}

// A 200 reply without a usable token is also Success, so the kind alone does not sign the user in.
bool granted(const AuthOutcome& outcome) {
    return outcome.kind == AuthOutcome::Kind::Success && outcome.token.has_value();
}
