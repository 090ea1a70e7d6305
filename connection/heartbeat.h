#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "controlplane/control_plane.h"

class Clock;
class ConnectionStatus;
class TokenHolder;
class Wake;
class Workers;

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
    // Whether the loop is to keep beating. Any thread.
    bool running() const { return running_.load(); }
    // The loop started last, counted from 1, while it runs; none once stopped.
    std::optional<unsigned> thread() const { return thread_; }
    // How many loops have been started.
    unsigned generation() const { return generation_.load(); }

  signals:
    // A beat of the loop started last was answered 401; on this object's thread.
    void sessionRefused();

  private:
    void beat_until_stopped(unsigned generation, Wake& wake);

    Workers& workers_;
    std::shared_ptr<Clock> clock_;
    std::function<std::shared_ptr<ControlPlane>()> plane_;
    const TokenHolder& token_;
    const ConnectionStatus& status_;
    std::atomic<bool> running_{false};
    std::atomic<unsigned> generation_{0};
    std::optional<unsigned> thread_;
    std::shared_ptr<Wake> wake_;  // ends the current loop's wait
};
