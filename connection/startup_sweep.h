#pragma once

#include <functional>
#include <vector>

class Workers;

// The sweep of what earlier runs left behind (tunnels, their configuration files, the kill
// switch's tables), run once at start on a worker so that the window never waits for its tools.
// Whatever must not meet it waits for its end.
class StartupSweep {
  public:
    explicit StartupSweep(Workers& workers) : workers_(workers) {}

    // Whether this build runs the sweep on a worker. The Windows build runs it where start is
    // called for now: off the UI thread, its Qt file calls crash the tests under Wine.
    static bool runs_on_a_worker();

    // Runs sweep on a worker; once it is over, the waits queued meanwhile run on
    // the workers' thread, in the order they came. A second start while one runs is ignored.
    void start(std::function<void()> sweep);
    bool running() const { return running_; }
    // Runs then once the sweep is over: at once when none runs.
    void when_over(std::function<void()> then);

  private:
    void finish();

    Workers& workers_;
    bool running_ = false;
    std::vector<std::function<void()>> waiting_;
};
