#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "controlplane/records.h"

class ConnectionStatus;
class Heartbeat;
class SessionController;
class Wake;

// Makes a lost tunnel again, without widgets: Connection lost at once (the desktop is told),
// then up to ATTEMPTS attempts, SPACING apart from the loss, each on a worker: end the old
// session, take the old tunnel down (the kill switch's block stands meanwhile), ask for a new
// session on the same exit node, bring it up and wait for its first handshake. The first attempt
// that answers is Connected again; once all have failed the connection ends, Disconnected with
// "The connection was lost." (the block, when the kill switch is on, stays). Not a user action:
// the controls stay on, and Disconnect, sign-out and quit stop it.
class ReconnectFlow {
  public:
    static constexpr int ATTEMPTS = 3;
    static constexpr std::chrono::seconds SPACING{20};

    ReconnectFlow(SessionController& session, ConnectionStatus& status, Heartbeat& heartbeat);
    ~ReconnectFlow();

    // The tunnel was found lost; reason says how ("interface gone").
    void begin(const std::string& name, const std::string& reason);
    // Whether attempts are being made.
    bool active() const { return active_; }
    // Ends the attempts; then runs once no attempt is under way, the connection holding the
    // session and configuration of the last attempt, so that what it made is ended and taken
    // down with the rest. At once when none is under way.
    void stop_then(std::function<void()> then);
    // Whether the lost tunnel has been taken down and no attempt has made another since.
    bool tunnel_gone() const { return tunnel_gone_; }
    // Ends the wait of the attempt under way for its first handshake (quit).
    void cancel();

  private:
    struct Result;
    void attempt();
    void take(Result& result);
    void come_back(const SessionRecord& granted);
    void try_again();
    void give_up();

    SessionController& session_;
    ConnectionStatus& status_;
    Heartbeat& heartbeat_;
    bool active_ = false;
    bool in_flight_ = false;
    bool old_tunnel_up_ = false;  // the lost tunnel has not been taken down yet
    bool tunnel_gone_ = false;
    int tried_ = 0;
    unsigned generation_ = 0;
    Clock::TimePoint lost_at_;
    std::shared_ptr<Wake> cancel_;
    std::function<void()> after_stop_;
};
