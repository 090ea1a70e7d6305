/*
 * Owns the parts behind signing in, connecting and staying connected, and joins them by their
 * signals: a tunnel the watch finds lost starts the re-connect flow, a heartbeat answered 401 ends
 * the session, and state changes start or stop the watch. Blocking requests run on the workers and
 * come back as callbacks. One busy flag keeps actions apart: an action sets it, and end_action()
 * clears it and carries out an expiry that had to wait. Once quitting, end_action() leaves the
 * flag set, so actions that test it stay shut out.
 */
#include "connection/session_controller.h"

#include <QPointer>

#include <utility>

#include "base/clock.h"
#include "base/debug_log.h"
#include "connection/account_requests.h"
#include "connection/connect_flow.h"
#include "connection/connection_status.h"
#include "connection/disconnect_flow.h"
#include "connection/exit_node_list.h"
#include "connection/heartbeat.h"
#include "connection/reconnect_flow.h"
#include "connection/refresh_timer.h"
#include "connection/session_requests.h"
#include "connection/startup_sweep.h"
#include "connection/tunnel_watch.h"
#include "connection/usage_figures.h"
#include "connection/workers.h"

namespace {

// One line for a sign-in or account creation that was not granted: why, never what was typed.
void log_failed(const std::string& what, const AuthOutcome& outcome) {
    log_debug(what + " failed: " + (outcome.reason.empty() ? "no usable reply" : outcome.reason));
}

}  // namespace

SessionController::SessionController(std::shared_ptr<ControlPlane> plane,
                                     std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)),
      plane_(std::move(plane)),
      workers_(std::make_unique<Workers>([this] { end_action(); })),
      sweep_(std::make_unique<StartupSweep>(*workers_)),
      status_(std::make_unique<ConnectionStatus>()) {
    // The parts ask for the plane at each use, so one put in by set_plane() reaches them too.
    // this-> is needed because the constructor's parameter hides the method of the same name.
    const auto current_plane = [this] { return this->plane(); };
    list_ = std::make_unique<ExitNodeList>(*workers_, current_plane, token_);
    figures_ = std::make_unique<UsageFigures>(*workers_, current_plane, token_);
    refresh_timer_ = std::make_unique<RefreshTimer>(clock_, *list_, token_);
    heartbeat_ = std::make_unique<Heartbeat>(*workers_, clock_, current_plane, token_, *status_);
    watch_ = std::make_unique<TunnelWatch>(*workers_, clock_);
    connect_flow_ = std::make_unique<ConnectFlow>(*this, *status_, *heartbeat_);
    reconnect_flow_ = std::make_unique<ReconnectFlow>(*this, *status_, *heartbeat_);
    // Built after the re-connect flow, which it takes by reference.
    disconnect_flow_ =
        std::make_unique<DisconnectFlow>(*this, *status_, *heartbeat_, *reconnect_flow_, token_);
    connect(heartbeat_.get(), &Heartbeat::sessionRefused, this,
            &SessionController::end_refused_session);
    connect(heartbeat_.get(), &Heartbeat::beatAnswered, this, &SessionController::take_beat);
    connect(status_.get(), &ConnectionStatus::stateChanged, this, &SessionController::follow_state);
    connect(watch_.get(), &TunnelWatch::figuresRead, status_.get(),
            [this](const TunnelFigures& figures) { status_->set_figures(figures); });
    connect(watch_.get(), &TunnelWatch::lost, this,
            [this](const std::string& name, const std::string& reason) {
                reconnect_flow_->begin(name, reason);
            });
    connect(watch_.get(), &TunnelWatch::resumed, this, [this] { heartbeat_->beat_now(); });
    connect(figures_.get(), &UsageFigures::expired, this, &SessionController::expire_session);
}

SessionController::~SessionController() {
    // The heartbeat's loop reads the parts; it ends before the workers are joined.
    heartbeat_->stop();
    watch_->stop();
    connect_flow_->cancel();
    // An attempt may be waiting for its first handshake; waking it keeps the join below from
    // lasting as long as that wait.
    reconnect_flow_->cancel();
    status_->set_connected(false);
    workers_.reset();
}

void SessionController::sign_in(const QString& user, const QString& pass) {
    set_busy(true);
    // The worker gets its own copies of the strings, the tunnel and the plane, so it reads no
    // member that this thread may change meanwhile.
    workers_->run<AuthOutcome>({
        [user = user.toStdString(), pass = pass.toStdString(), tunnel = tunnel_.tunnel,
         plane = plane()] { return sign_in_now(*plane, user, pass, tunnel); },
        [this, user = user.toStdString()](AuthOutcome& outcome) {
            // Cleared before the signals below, so that whoever receives them can start the next
            // action.
            set_busy(false);
            if (granted(outcome)) {
                status_->acknowledge_failure();
                hold_account(*outcome.token, user);
            } else {
                log_failed("Sign-in", outcome);
            }
            emit signInFinished(outcome);
        },
        [this] { return quitting(); },
    });
}

void SessionController::register_account(const QString& user, const QString& email,
                                         const QString& pass) {
    set_busy(true);
    workers_->run<AuthOutcome>({
        [user = user.toStdString(), email = email.toStdString(), pass = pass.toStdString(),
         plane = plane()] { return create_account(*plane, user, email, pass); },
        [this, user = user.toStdString()](AuthOutcome& outcome) {
            set_busy(false);
            if (granted(outcome)) {
                hold_account(*outcome.token, user);
            } else {
                log_failed("Account creation", outcome);
            }
            emit accountFinished(outcome);
        },
        [this] { return quitting(); },
    });
}

void SessionController::adopt_link_token(const std::string& token, std::function<void()> then) {
    // Both paths call then without testing it, so an empty one is replaced by one that does
    // nothing.
    if (!then) then = [] {};
    if (!status_->connected()) {
        hold_account(token, "user");
        return then();
    }
    set_busy(true);
    // The new token is put in place only after the disconnect, which therefore still runs with the
    // token the connection was made under.
    disconnect_flow_->disconnect_then(DisconnectCause::User, [this, token, then] {
        hold_account(token, "user");
        end_action();
        then();
    });
}

void SessionController::hold_account(const std::string& token, const std::string& user, Keep keep) {
    // Counts sign-ins and sign-outs alike. A keyring read that began under an older count is
    // dropped, so a late answer can neither replace a newer account nor undo a sign-out.
    ++account_changes_;
    token_.set(token);
    username_ = user;
    // Keep::No is for a sign-in that was just read from the store and need not be written back.
    if (store_ && keep == Keep::Yes) store_->remember({user, token}, {});
    emit signedInChanged(true);
}

void SessionController::let_go_of_account() {
    ++account_changes_;
    token_.set(std::nullopt);
    if (store_) store_->forget({});
    emit signedInChanged(false);
}

void SessionController::resume_kept_sign_in(std::function<void(std::function<void()>)> start) {
    if (!store_ || resuming_) return;
    resuming_ = true;
    QPointer<SessionController> self(this);
    // The count is taken here, before start can put the read off: asked at 0, with the user signed
    // in by hand meanwhile, the count is 1 and the kept sign-in is ignored. The guarded pointer
    // covers a controller destroyed before the read starts or answers.
    auto read = [self, asked_at = account_changes_] {
        if (!self) return;
        self->store_->read([self, asked_at](std::optional<RememberedSignIn> kept) {
            if (self) self->take_kept_sign_in(asked_at, kept);
        });
    };
    if (start) {
        start(std::move(read));
    } else {
        read();
    }
}

void SessionController::take_kept_sign_in(unsigned asked_at,
                                          const std::optional<RememberedSignIn>& kept) {
    // Cleared before the waiting callbacks run, so one that calls when_resumed() again is served
    // at once. They run whether or not a sign-in was taken up.
    resuming_ = false;
    if (kept && asked_at == account_changes_ && !busy() && !quitting()) {
        hold_account(kept->token, kept->user, Keep::No);
        log_debug("Signed in from the keyring as " + kept->user);
        emit signInResumed();
    }
    run_resumed();
}

void SessionController::when_resumed(std::function<void()> then) {
    if (!resuming_) return then();
    when_resumed_.push_back(std::move(then));
}

void SessionController::run_resumed() {
    // The list is emptied first, so a callback that adds to it does not disturb this loop.
    for (const auto& then : std::exchange(when_resumed_, {})) then();
}

void SessionController::set_busy(bool busy) {
    // busyChanged tells of real changes only; setting the same value twice is silent.
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged(busy);
}

void SessionController::when_no_action(std::function<void()> then) {
    if (!busy()) return then();
    // Busy is not cleared again once quitting, so a callback kept here would wait in vain; it is
    // dropped.
    if (quitting()) return;
    // Stands for this one wait: deleting it ends the connection. That happens before then runs, so
    // a new action started by then cannot call it a second time.
    auto* once = new QObject(this);
    connect(this, &SessionController::busyChanged, once, [this, once, then](bool now_busy) {
        if (now_busy) return;
        delete once;
        then();
    });
}

void SessionController::end_action() {
    if (quitting()) return;
    set_busy(false);
    // The flag is taken down before the call because expire_session() may raise it again, when a
    // receiver of busyChanged has already begun another action.
    if (std::exchange(expire_after_action_, false)) expire_session();
}

bool SessionController::idle() const {
    return workers_->idle();
}

void SessionController::when_idle(std::function<void()> then) {
    workers_->when_idle(std::move(then));
}

int SessionController::background_threads() const {
    return workers_->background_threads();
}

std::shared_ptr<ControlPlane> SessionController::plane() const {
    // Worker threads ask for the plane as well. The copy returned keeps a plane alive for a
    // request under way even if set_plane() replaces it.
    std::lock_guard lock(plane_mutex_);
    return plane_;
}

void SessionController::set_plane(std::shared_ptr<ControlPlane> plane) {
    std::lock_guard lock(plane_mutex_);
    plane_ = std::move(plane);
}

void SessionController::run_install_step(std::function<void()> then) {
    // Without an install step set, the action goes straight on.
    if (install_step_) {
        install_step_(std::move(then));
    } else {
        then();
    }
}

void SessionController::stop_without_wireguard() {
    connect_flow_->stop_without_wireguard();
}

void SessionController::reload_list() {
    status_->acknowledge_failure();
    list_->load(ListLoad::Shown);
}

void SessionController::connect_or_disconnect() {
    if (busy()) return;
    if (status_->connected()) {
        disconnect_flow_->disconnect_by_user();
        return;
    }
    connect_after_sweep([this] { connect_flow_->connect_manually(); });
}

void SessionController::start_quick_connect() {
    if (status_->connected() || !signed_in() || busy()) return;
    connect_after_sweep([this] {
        // The sweep may have put this off, and the token can be gone by the time it is over.
        if (signed_in()) connect_flow_->connect_quickly();
    });
}

void SessionController::sweep_at_start(std::function<void()> sweep) {
    sweep_->start(std::move(sweep));
}

bool SessionController::sweeping() const {
    return sweep_->running();
}

// A sweep that removes configuration files and tables must never meet a tunnel being made.
void SessionController::connect_after_sweep(std::function<void()> connect) {
    if (!sweep_->running()) return connect();
    // Holds off other actions while the sweep is awaited, as nothing else marks the connect as
    // pending.
    set_busy(true);
    sweep_->when_over([this, connect = std::move(connect)] {
        if (quitting()) return;
        end_action();
        // end_action() may have carried out an expiry that was waiting, which makes the controller
        // busy again; the connect is then given up.
        if (!busy()) connect();
    });
}

void SessionController::take_quick_connect_reply(long status, const std::string& body) {
    connect_flow_->take_quick_reply(status, body);
}

void SessionController::disconnect_tunnel() {
    disconnect_flow_->disconnect_by_user();
}

void SessionController::sign_out() {
    disconnect_flow_->log_out();
}

void SessionController::end_refused_session() {
    disconnect_flow_->end_unknown_session();
}

void SessionController::quit(std::function<void()> finish) {
    // The first call wins; a later one returns without keeping its finish.
    if (quitting_.exchange(true)) return;
    set_busy(true);
    watch_->stop();
    connect_flow_->cancel();
    reconnect_flow_->cancel();
    // The order matters: work under way comes to its end first, so that a tunnel or session it
    // still made is there to be ended, then the connection goes, then the account's sessions, and
    // finish runs last.
    when_idle([this, finish = std::move(finish)] {
        disconnect_flow_->end_connection_then([this, finish] { end_all_sessions_then(finish); });
    });
}

void SessionController::end_all_sessions_then(std::function<void()> finish) {
    // Given no quitting check, unlike the sign-in work, because this runs during the quit itself.
    workers_->run<bool>({
        [held = token(), plane = plane()] {
            end_all_sessions(*plane, held);
            return true;
        },
        [finish = std::move(finish)](bool&) { finish(); },
    });
}

void SessionController::expire_session() {
    if (quitting() || !signed_in()) return;
    // An action under way is not cut short; end_action() comes back here. A second refusal during
    // the disconnect below also sets the flag, and the later call finds nobody signed in and
    // returns.
    if (busy()) {
        expire_after_action_ = true;
        return;
    }
    log_debug("The control plane no longer accepts the token: signed out");
    set_busy(true);
    // The tunnel is ended while the token is still held; the token is forgotten only afterwards.
    disconnect_flow_->end_connection_then([this] { forget_expired_token(); });
}

void SessionController::forget_expired_token() {
    let_go_of_account();
    status_->acknowledge_failure();
    // Frees the controls before sessionExpired is told, so its receivers do not meet a busy
    // controller.
    end_action();
    emit sessionExpired();
}

void SessionController::end_lost_connection() {
    set_busy(true);
    disconnect_flow_->disconnect_then(DisconnectCause::Lost, [this] { end_action(); });
}

void SessionController::set_kill_switch(bool on) {
    // Stored before any early return, so the next connection uses the choice even when nothing
    // changes now.
    tunnel_.kill_switch = on;
    TunnelSetup setup = tunnel_;
    if (!kill_switch_blocks_here(setup)) return;
    const bool held = status_->connected();
    // Switched on without a connection, there is nothing to block yet. Switched off, a block still
    // standing is removed even when disconnected, with no configuration path to pass.
    if (on == status_->blocking() || (on && !held)) return;
    workers_->run<bool>({
        [setup, on, conf = held ? status_->config_path() : std::nullopt] {
            return apply_kill_switch(setup, on, conf);
        },
        [this](bool& blocking) { status_->set_blocking(blocking); },
    });
}

void SessionController::set_health_limits(HealthLimits limits) {
    watch_->set_limits(limits);
}

// The watch and the usage figures follow the connection: read while Connected, the figures
// again at every connect and disconnect and every minute between.
void SessionController::follow_state(ConnectionState state) {
    const ConnectionState before = std::exchange(last_state_, state);
    if (state == ConnectionState::Connected && status_->config_path()) {
        beats_failed_ = 0;
        watch_->start(tunnel_, *status_->config_path());
        figures_->load();
        // Each connection gets its own number. Connected as 4, left as 5 and connected again as 6
        // within a minute, the timer of 4 finds 6 and ends; without this two chains would load
        // side by side.
        reload_usage_while_connected(++usage_generation_);
    } else if (state != ConnectionState::Connected) {
        watch_->stop();
        ++usage_generation_;
    }
    // Only a move straight from Disconnecting loads the figures again; Disconnected reached from
    // another state leaves them as they are.
    if (state == ConnectionState::Disconnected && before == ConnectionState::Disconnecting)
        figures_->load();
}

void SessionController::reload_usage_while_connected(unsigned generation) {
    clock_->call_after(USAGE_PERIOD, this, [this, generation] {
        if (generation != usage_generation_) return;
        figures_->load();
        reload_usage_while_connected(generation);
    });
}

void SessionController::take_beat(BeatOutcome outcome) {
    // Beats are told through queued calls, so one can arrive after the connection has ended.
    if (!status_->connected()) return;
    if (outcome == BeatOutcome::Answered) {
        beats_failed_ = 0;
        status_->set_warning(std::nullopt);
        return;
    }
    // Counts failures in a row, the untrusted ones included. At one beat every 30 s, failures at
    // 0, 30 and 60 s raise the unreachable warning with the third. An untrusted certificate warns
    // at once, and plain failures after it do not replace that warning; an answered beat clears
    // either.
    ++beats_failed_;
    if (outcome == BeatOutcome::Untrusted) {
        status_->set_warning(SessionWarning::PlaneUntrusted);
    } else if (beats_failed_ >= 3 && status_->warning() != SessionWarning::PlaneUntrusted) {
        status_->set_warning(SessionWarning::PlaneUnreachable);
    }
}
