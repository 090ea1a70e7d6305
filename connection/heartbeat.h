#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "controlplane/control_plane.h"

class Clock;
class ConnectionStatus;
class TokenHolder;
class Wake;
class Workers;

// How a beat went: answered (any status but 401), refused with another status than 200, or not
// sent at all, for the certificate or for any other reason.
enum class BeatOutcome { Answered, Failed, Untrusted };

// The session heartbeat: while it runs and the tunnel counts as up, a loop on a worker tells the
// control plane every 30 s on the clock that the user is still there, the first beat at once.
// Each start begins a new loop and ends the one before it; a stop ends the loop at once, also in
// the middle of its wait.
class Heartbeat : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::seconds PERIOD{30};

    Heartbeat(Workers& workers, std::shared_ptr<Clock> clock,
              std::function<std::shared_ptr<ControlPlane>()> plane, const TokenHolder& token,
              const ConnectionStatus& status);
    ~Heartbeat() override;

    void start();
    void stop();
    // The loop beats at once instead of at the end of its wait (after a resume from suspend).
    void beat_now();
    // Whether the loop is to keep beating. Any thread.
    bool running() const { return running_.load(); }
    // The loop started last, counted from 1, while it runs; none once stopped.
    std::optional<unsigned> thread() const { return thread_; }
    // How many loops have been started.
    unsigned generation() const { return generation_.load(); }

  signals:
    // A beat of the loop started last was answered 401; on this object's thread.
    void sessionRefused();
    // How a beat of the loop started last went (a 401 excepted); on this object's thread.
    void beatAnswered(BeatOutcome outcome);

  private:
    void beat_until_stopped(unsigned generation);
    // One beat; false when the loop is to end (a 401).
    bool beat(unsigned generation);
    void tell(unsigned generation, BeatOutcome outcome);
    void wake_nap();

    Workers& workers_;
    std::shared_ptr<Clock> clock_;
    std::function<std::shared_ptr<ControlPlane>()> plane_;
    const TokenHolder& token_;
    const ConnectionStatus& status_;
    std::atomic<bool> running_{false};
    std::atomic<unsigned> generation_{0};
    std::optional<unsigned> thread_;
    std::mutex nap_mutex_;
    std::shared_ptr<Wake> nap_;  // ends the current wait between beats
};
