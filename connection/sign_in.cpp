/*
 * Runs sign-in and account creation as user actions: the blocking request goes to a worker, and
 * its AuthOutcome comes back to be applied to the controller. Only an outcome with both Success
 * and a token changes the account held, but the finished signal carries failures too. Once quit
 * has begun, the result is stale and neither applied nor announced.
 */
#include "base/debug_log.h"
#include "connection/auth_reply.h"
#include "connection/failure_reason.h"
#include "connection/session_controller.h"
#include "controlplane/control_plane.h"
#include "tunnel/sweeps.h"

namespace {

// Signs in and, once granted, ends the account's earlier sessions and sweeps stale tunnels.
// Blocks; for worker threads.
AuthOutcome sign_in_now(ControlPlane& plane, const std::string& user, const std::string& pass,
                        const TunnelEnv& tunnel) {
    AuthOutcome outcome;
    try {
        outcome = read_auth_reply(plane.login(user, pass));
    } catch (const ApiError& error) {
        outcome.reason = request_failure_reason(error);
    }
    // An ApiError above leaves the outcome without a token, so it returns here with its reason.
    if (outcome.kind != AuthOutcome::Kind::Success || !outcome.token) return outcome;
    try {
        // Ends every session of the account, so it has to run before the token is handed out and a
        // new session can start. If it throws, the sweep is skipped as well, yet the sign-in still
        // counts as granted.
        plane.end_all_sessions(*outcome.token);
        cleanup_stale_wireguard(tunnel);
        log_debug("Post-login cleanup done");
    } catch (const std::exception&) {
    }
    return outcome;
}

// Blocks; for worker threads.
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

// Success alone is not enough: an account can be created without a token, and then nobody is
// signed in.
bool granted(const AuthOutcome& outcome) {
    return outcome.kind == AuthOutcome::Kind::Success && outcome.token;
}

}  // namespace

void SessionController::sign_in(const QString& user, const QString& pass, const TunnelEnv& tunnel) {
    set_busy(true);
    // The work owns copies of the strings and a share of the client, so it outlives this call and
    // a later set_plane does not affect it.
    run<AuthOutcome>({
        [user = user.toStdString(), pass = pass.toStdString(), tunnel, plane = this->plane()] {
            return sign_in_now(*plane, user, pass, tunnel);
        },
        [this, user = user.toStdString()](AuthOutcome& outcome) {
            set_busy(false);
            if (granted(outcome)) {
                // Set before the signal, so that its receivers already find the new account and
                // busy() cleared.
                token.set(outcome.token);
                username = user;
                connected = false;
                current_session.reset();
            }
            emit signInFinished(outcome);
        },
        [this] { return quitting.load(); },
    });
}

void SessionController::register_account(const QString& user, const QString& email,
                                         const QString& pass) {
    set_busy(true);
    run<AuthOutcome>({
        [user = user.toStdString(), email = email.toStdString(), pass = pass.toStdString(),
         plane = this->plane()] { return create_account(*plane, user, email, pass); },
        [this, user = user.toStdString()](AuthOutcome& outcome) {
            set_busy(false);
            if (granted(outcome)) {
                token.set(outcome.token);
                username = user;
            }
            emit accountFinished(outcome);
        },
        [this] { return quitting.load(); },
    });
}
