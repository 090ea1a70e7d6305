#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "connection/auth_reply.h"
#include "connection/connection_state.h"
#include "connection/sign_in_store.h"
#include "connection/token_holder.h"
#include "connection/tunnel_attempt.h"
#include "connection/tunnel_health.h"
#include "controlplane/control_plane.h"

enum class BeatOutcome;
class ConnectFlow;
class ConnectionStatus;
class DisconnectFlow;
class ExitNodeList;
class Heartbeat;
class ReconnectFlow;
class RefreshTimer;
class StartupSweep;
class TunnelWatch;
class UsageFigures;
class Workers;

// A step of a flow that the program's owner provides (the WireGuard installation's dialogs):
// calls then on the UI thread once the flow may go on, or never.
using ScreenStep = std::function<void(std::function<void()> then)>;

// The signed-in session and all that the screens show of it, without widgets: the account, the
// exit-node list with its search, filter and selection, the usage figures, the connection's
// state, the watch over its tunnel and the heartbeat. Its state is private; screens, the tray and
// the program's owner read it through getters and follow its change signals and those of its parts,
// and what the user asks for comes in as actions. Lives on the UI thread; every control-plane call
// and tool run goes to the workers it owns and joins, and its result comes back here, dropped when
// the state it was asked for has changed. While a user action (sign-in, account creation, connect,
// disconnect, sign-out, quit) is in flight, busy() holds and the controls that would start
// another are disabled.
class SessionController : public QObject {
    Q_OBJECT

  public:
    // How often the usage figures are fetched while connected.
    static constexpr std::chrono::seconds USAGE_PERIOD{60};

    // Every control-plane call goes to plane; every wait reads clock.
    explicit SessionController(std::shared_ptr<ControlPlane> plane,
                               std::shared_ptr<Clock> clock = system_clock());
    ~SessionController() override;
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // --- the account
    std::optional<std::string> token() const { return token_.get(); }
    // Whether a token is held. Any thread.
    bool signed_in() const { return token_.held(); }
    const std::optional<std::string>& username() const { return username_; }
    // Signs in; once granted, ends the account's earlier sessions and sweeps stale tunnels, then
    // holds the token and user name. A user action; signInFinished follows unless quit begins.
    void sign_in(const QString& user, const QString& pass);
    // Creates the account; a reply with a token signs the new user in. A user action;
    // accountFinished follows unless quit begins.
    void register_account(const QString& user, const QString& email, const QString& pass);
    // Holds the token a kolra://connect link brought, for the user "user", then calls then. A
    // tunnel of the account held before goes down first, its session ended with that account's
    // token.
    void adopt_link_token(const std::string& token, std::function<void()> then = {});
    // Lets go of the token and forgets the kept sign-in: sign-out, and a token the control plane
    // no longer takes. signedInChanged follows.
    void let_go_of_account();

    // --- the sign-in kept between runs
    // Where sign-ins are kept; without one nothing is. Each sign-in and account creation that
    // holds a token keeps it there with the user name, and letting go of the account forgets it.
    void set_sign_in_store(SignInStore* store) { store_ = store; }
    // Takes up the sign-in an earlier run kept, logging "Signed in from the keyring as {user}",
    // and emits signInResumed. Nothing comes of it when the account has changed meanwhile (a
    // sign-in, a link, a sign-out), a user action runs or quit has begun. The store is read once
    // start calls the read it is handed (at once without one); when_resumed waits from now on.
    void resume_kept_sign_in(std::function<void(std::function<void()> read)> start = {});
    // Runs then once the kept sign-in asked for has been taken up or found missing; at once when
    // none is being read.
    void when_resumed(std::function<void()> then);

    // --- actions and waits
    bool busy() const { return busy_; }
    void set_busy(bool busy);
    // Runs then once no user action runs; never once quit has begun.
    void when_no_action(std::function<void()> then);
    // The action is over: its controls come back, unless quit has begun and keeps them off.
    void end_action();
    bool quitting() const { return quitting_.load(); }
    Workers& workers() { return *workers_; }
    // Whether no result of a wait is still on its way.
    bool idle() const;
    void when_idle(std::function<void()> then);
    int background_threads() const;

    // --- the control plane, the clock and the tunnel tools
    // The client that calls start from now on; a call under way keeps the one it began with.
    std::shared_ptr<ControlPlane> plane() const;
    void set_plane(std::shared_ptr<ControlPlane> plane);
    const std::shared_ptr<Clock>& clock() const { return clock_; }
    const TunnelSetup& tunnel() const { return tunnel_; }
    void set_tunnel(TunnelSetup setup) { tunnel_ = std::move(setup); }
    // A successful installation makes the WireGuard service manager the tunnel tool.
    void use_tunnel_tool(std::string path) { tunnel_.wg_path = std::move(path); }
    // The kill switch as the settings have it, applied at once: while a tunnel is held (or a
    // lost connection's block stands) the block is made or lifted.
    void set_kill_switch(bool on);
    // When the tunnel watch counts a tunnel as lost; tests shorten them.
    void set_health_limits(HealthLimits limits);
    // The step before every connect; without one the connect goes on at once.
    void set_install_step(ScreenStep step) { install_step_ = std::move(step); }
    void run_install_step(std::function<void()> then);
    // The install step ends without WireGuard: the connect that asked for it stops, saying why.
    void stop_without_wireguard();

    // --- the start-up sweep
    // Runs sweep (the tools that take down what earlier runs left behind) on a worker. A connect
    // asked for meanwhile, manual, quick or from a link, holds the controls (busy()) and begins
    // once the sweep is over, unless quit has begun (or, for a quick connect, the sign-in has
    // gone); quit waits for it.
    void sweep_at_start(std::function<void()> sweep);
    bool sweeping() const;

    // --- what the screens show
    ExitNodeList& list() { return *list_; }
    const ExitNodeList& list() const { return *list_; }
    UsageFigures& figures() { return *figures_; }
    const UsageFigures& figures() const { return *figures_; }
    RefreshTimer& refresh_timer() { return *refresh_timer_; }
    const ConnectionStatus& connection() const { return *status_; }
    Heartbeat& heartbeat() { return *heartbeat_; }
    const Heartbeat& heartbeat() const { return *heartbeat_; }
    // The screen's own load of the list ("Loading..." first); a failure that was shown gives way.
    void reload_list();

    // --- connect, disconnect, sign-out, the heartbeat and quit
    // The action button: disconnects when connected, else connects to the selected exit node.
    void connect_or_disconnect();
    // Lets the control plane pick the node, while signed in, not connected and no action runs.
    void start_quick_connect();
    void take_quick_connect_reply(long status, const std::string& body);
    void disconnect_tunnel();
    // Disconnects when connected, ends all of the account's sessions, forgets the token; then
    // signedOut.
    void sign_out();
    // The control plane refused a heartbeat while connected: the session has ended there.
    void end_refused_session();
    // A call was refused with 401 (the token is no longer accepted; a heartbeat's 401 is
    // end_refused_session): disconnects when connected, forgets the token, then sessionExpired.
    // After the action in flight, when one runs; nothing while quitting or signed out.
    void expire_session();
    // The attempts to make a lost tunnel again are spent: Disconnected, the block kept.
    void end_lost_connection();
    // Waits for the action in flight, disconnects, ends all of the account's sessions, then
    // calls finish on this thread. A reply that arrives meanwhile is not applied; a session it
    // granted is ended. Later calls do nothing.
    void quit(std::function<void()> finish);

  signals:
    void busyChanged(bool busy);
    // A token is held, or none any more; username() has changed with it.
    void signedInChanged(bool signed_in);
    void signInFinished(const AuthOutcome& outcome);
    void accountFinished(const AuthOutcome& outcome);
    // Sign-out is complete; the sign-in screen follows.
    void signedOut();
    // The control plane no longer accepts the token, which is forgotten; the sign-in screen
    // follows, saying that the session has expired.
    void sessionExpired();
    // The sign-in kept by an earlier run is held; the main screen follows.
    void signInResumed();
    // What the desktop is to be told.
    void notified(Notice notice);

  private:
    void end_all_sessions_then(std::function<void()> finish);
    void connect_after_sweep(std::function<void()> connect);
    enum class Keep { Yes, No };
    void hold_account(const std::string& token, const std::string& user, Keep keep = Keep::Yes);
    void take_kept_sign_in(unsigned asked_at, const std::optional<RememberedSignIn>& kept);
    void run_resumed();
    void follow_state(ConnectionState state);
    void reload_usage_while_connected(unsigned generation);
    void take_beat(BeatOutcome outcome);
    void forget_expired_token();

    std::shared_ptr<Clock> clock_;
    mutable std::mutex plane_mutex_;
    std::shared_ptr<ControlPlane> plane_;
    TokenHolder token_;
    std::optional<std::string> username_;
    SignInStore* store_ = nullptr;
    // Counts each change of the account held, so that a kept sign-in read before it is dropped.
    unsigned account_changes_ = 0;
    bool resuming_ = false;
    std::vector<std::function<void()>> when_resumed_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> quitting_{false};
    TunnelSetup tunnel_;
    ScreenStep install_step_;
    std::unique_ptr<Workers> workers_;
    std::unique_ptr<StartupSweep> sweep_;
    std::unique_ptr<ConnectionStatus> status_;
    std::unique_ptr<ExitNodeList> list_;
    std::unique_ptr<UsageFigures> figures_;
    std::unique_ptr<RefreshTimer> refresh_timer_;
    std::unique_ptr<Heartbeat> heartbeat_;
    std::unique_ptr<TunnelWatch> watch_;
    std::unique_ptr<ConnectFlow> connect_flow_;
    std::unique_ptr<ReconnectFlow> reconnect_flow_;
    std::unique_ptr<DisconnectFlow> disconnect_flow_;
    ConnectionState last_state_ = ConnectionState::Disconnected;
    unsigned usage_generation_ = 0;
    int beats_failed_ = 0;  // heartbeats in a row that failed
    bool expire_after_action_ = false;
};
