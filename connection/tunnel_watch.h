#pragma once

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "connection/connection_state.h"
#include "connection/tunnel_attempt.h"
#include "connection/tunnel_health.h"

class Workers;
struct TunnelStateRead;

// Watches the tunnel while it is connected: every PERIOD on the clock it reads the tunnel's
// state on a worker (wg show, through the tunnel service when it is used), hands its figures
// on, and judges its health (TunnelHealth). Two ticks more than RESUME_GAP apart, on the
// monotonic clock or the calendar, mean that the process was stopped or the machine slept: the
// watch says so, reads at once and holds the silence before it against no one.
class TunnelWatch : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::seconds PERIOD{2};
    static constexpr std::chrono::seconds RESUME_GAP{60};

    TunnelWatch(Workers& workers, std::shared_ptr<Clock> clock, HealthLimits limits = {});

    // Reads the tunnel of config_path with setup's tools, the first time at once; the connection
    // time counts from now.
    void start(const TunnelSetup& setup, const std::string& config_path);
    // Ends the watch; a reading on its way is dropped.
    void stop();
    bool running() const { return running_; }
    void set_limits(HealthLimits limits) { limits_ = limits; }

  signals:
    void figuresRead(const TunnelFigures& figures);
    // The tunnel is lost; the watch has stopped. reason: "interface gone", "no handshake for
    // 183 s, nothing received for 64 s".
    void lost(const std::string& name, const std::string& reason);
    // A gap between ticks: the session is to be checked at once.
    void resumed();

  private:
    void schedule(unsigned generation);
    void tick(unsigned generation);
    void read_now(unsigned generation);
    void done_reading(unsigned generation);
    void take(const TunnelStateRead& read, unsigned generation);

    Workers& workers_;
    std::shared_ptr<Clock> clock_;
    HealthLimits limits_;
    TunnelHealth health_;
    TunnelSetup setup_;
    std::string config_path_;
    bool running_ = false;
    std::optional<unsigned> reading_;  // the generation whose reading is on its way
    bool read_failed_ = false;         // the last reading failed, and that was logged
    unsigned generation_ = 0;
    Clock::TimePoint since_;
    Clock::TimePoint last_tick_;
    std::chrono::system_clock::time_point last_tick_wall_;
};
