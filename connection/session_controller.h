#pragma once

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/auth_reply.h"
#include "connection/provider_filter.h"
#include "controlplane/control_plane.h"
#include "controlplane/provider_rows.h"
#include "controlplane/records.h"
#include "tunnel/tool_env.h"

class ConnectionFlows;

// The bearer token, read by worker threads while the UI thread writes it.
class TokenHolder {
  public:
    std::optional<std::string> get() const;
    void set(std::optional<std::string> token);
    bool held() const { return held_.load(); }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::atomic<bool> held_{false};
};

// The session's state and the threads that wait for the network and the tools on its behalf.
// Lives on the UI thread and has no widgets: the screens read its state, and their controls
// follow busyChanged. Every control-plane call and tool run goes through run() or spawn(), on a
// thread this object owns and joins when it is destroyed.
class SessionController : public QObject {
    Q_OBJECT

  public:
    // Every control-plane call of the session goes to plane.
    explicit SessionController(std::shared_ptr<ControlPlane> plane);
    ~SessionController() override;
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // A wait off the UI thread. work runs on a worker thread; its result goes to done on this
    // object's thread. A result for which stale() holds, checked on the worker and again on
    // arrival, is handed to discard on a worker thread instead (to end a session it granted),
    // and dropped runs on this object's thread.
    template <class R>
    struct Job {
        std::function<R()> work;
        std::function<void(R&)> done;
        std::function<bool()> stale = [] { return false; };
        std::function<void(R&)> discard = [](R&) {};
        std::function<void()> dropped = [] {};
    };
    template <class R>
    void run(Job<R> job);

    // Runs work on an owned worker thread, counted in background_threads while it runs.
    void spawn(std::function<void()> work);

    // Whether a user action (sign-in, account creation, connect, disconnect, sign-out, quit)
    // is in flight; while it is, the controls that would start another are disabled.
    bool busy() const { return busy_; }
    void set_busy(bool busy);
    // Whether no result of run() is still on its way.
    bool idle() const { return outstanding_ == 0; }
    // Calls then once idle() holds (at once when it does).
    void when_idle(std::function<void()> then);

    TokenHolder token;
    std::optional<std::string> username;
    std::optional<SessionRecord> current_session;
    std::atomic<bool> connected{false};
    std::atomic<bool> quitting{false};
    ProviderRows providers;
    ProviderRows filtered_providers;  // positions into providers
    std::optional<int> selected_idx;
    std::optional<std::string> config_path;

    // The heartbeat: a loop on a worker thread, one generation per start.
    std::atomic<bool> heartbeat_running{false};
    std::atomic<unsigned> heartbeat_generation{0};
    std::optional<unsigned> heartbeat_thread;  // generation of the loop started last
    // Worker threads still running.
    std::atomic<int> background_threads{0};

    // --- the control plane
    // The client that calls start from now on; a call under way keeps the one it began with.
    std::shared_ptr<ControlPlane> plane() const;
    // Hands later calls to another client (tests point them elsewhere).
    void set_plane(std::shared_ptr<ControlPlane> plane);

    // --- sign-in and account creation: each is a user action (busy() while it runs; callers
    // check busy() first) and ends with its signal, unless quit has begun.
    // Signs in; once granted, ends the account's earlier sessions and sweeps stale tunnels, then
    // holds the token and user name, not connected and without a session.
    void sign_in(const QString& user, const QString& pass, const TunnelEnv& tunnel);
    // Creates the account; a reply with a token signs the new user in.
    void register_account(const QString& user, const QString& email, const QString& pass);

    // --- exit-node list and usage figures
    // Fetches the exit-node list, reads it and filters it for search and mode on a worker
    // thread. On this thread the list then replaces providers and providersLoaded follows, or
    // providerLoadFailed does; after runs last. A list asked for under another token than the
    // one held on arrival is dropped.
    void load_providers(const QString& search, const QString& mode,
                        std::function<void()> after = {});
    // Whether an exit-node list is still on its way.
    bool list_loading() const { return loads_in_flight_ > 0; }
    // Fetches the account's usage figures; statsLoaded follows when there are any.
    void load_user_stats();

    // --- connect, disconnect, sign-out and the heartbeat
    ConnectionFlows& flows() { return *flows_; }

  signals:
    void busyChanged(bool busy);
    void becameIdle();
    // --- sign-in and account creation
    void signInFinished(const AuthOutcome& outcome);
    void accountFinished(const AuthOutcome& outcome);

    // --- exit-node list and usage figures
    // The list fetched for update.search and update.mode, already in providers; the receiver
    // may take update.shown.
    void providersLoaded(ProviderListUpdate& update);
    // failure says what went wrong while step ran; reason is the line shown to the user.
    void providerLoadFailed(const std::string& failure, const std::string& step,
                            const std::string& reason);
    void statsLoaded(const UsageStats& stats);

  private:
    void deliver(std::function<void()> arrival);
    static void log_failed_work(const std::exception& failure);
    void reap_finished();

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex workers_mutex_;
    std::list<Worker> workers_;
    std::atomic<bool> busy_{false};
    int outstanding_ = 0;
    int loads_in_flight_ = 0;  // exit-node lists still on their way
    // The last list fetched with its ETag, which later fetches ask with.
    struct HeldList {
        ProviderRows rows;
        std::string etag;
    };
    HeldList held_list_;
    std::unique_ptr<ConnectionFlows> flows_;

    mutable std::mutex plane_mutex_;
    std::shared_ptr<ControlPlane> plane_;
};

template <class R>
void SessionController::run(Job<R> job) {
    ++outstanding_;
    auto shared = std::make_shared<Job<R>>(std::move(job));
    spawn([this, shared] {
        std::shared_ptr<R> result;
        try {
            result = std::make_shared<R>(shared->work());
        } catch (const std::exception& failure) {
            // Nothing to hand on: the action ends as if its result had been dropped.
            log_failed_work(failure);
            deliver([this, shared] {
                shared->dropped();
                if (!quitting) set_busy(false);
            });
            return;
        }
        if (shared->stale()) {
            shared->discard(*result);
            deliver([shared] { shared->dropped(); });
            return;
        }
        deliver([this, shared, result] {
            if (!shared->stale()) {
                shared->done(*result);
                return;
            }
            ++outstanding_;
            spawn([this, shared, result] {
                shared->discard(*result);
                deliver({});
            });
            shared->dropped();
        });
    });
}
