#pragma once

#include <QObject>

#include <chrono>
#include <memory>

class Clock;
class ExitNodeList;
class TokenHolder;

// The one refresh timer of the run: every 15 s on the clock a tick reloads the exit-node list
// while a token is held, the list is on screen and no list is on its way. A tick that falls
// while the window is hidden or minimised loads nothing; the window shown again makes up for it
// with one load.
class RefreshTimer : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds PERIOD{15000};

    RefreshTimer(std::shared_ptr<Clock> clock, ExitNodeList& list, const TokenHolder& token);

    // The first call schedules the first tick; later calls change nothing.
    void start();
    bool running() const { return running_; }
    // One tick: the load when it is due, then the next tick one period later.
    void tick();
    // Whether the main screen is the one shown.
    void set_list_shown(bool shown) { list_shown_ = shown; }
    // Whether the window is in view: shown and not minimised.
    void set_window_visible(bool visible);
    // Benchmarks shorten the period.
    void set_period(std::chrono::milliseconds period) { period_ = period; }

  private:
    bool may_load() const;

    std::shared_ptr<Clock> clock_;
    ExitNodeList& list_;
    const TokenHolder& token_;
    std::chrono::milliseconds period_ = PERIOD;
    bool running_ = false;
    bool list_shown_ = false;
    bool window_visible_ = true;
    bool missed_ = false;  // a tick fell while the window was out of view
};
