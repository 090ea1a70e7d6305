#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tunnel/tool_env.h"

class Clock;

// WireGuard as the recording fakes play it, in front of another runner. An interface comes with
// a "wg-quick up PATH" or a "/installtunnelservice PATH" that the runner behind answers with
// status 0, and goes with "wg-quick down PATH" or "/uninstalltunnelservice NAME". "wg show NAME
// dump" (wg.exe on Windows) is answered here, without reaching the runner behind: the
// interface's own line and one peer with keepalives, whose newest handshake is the clock's
// calendar time and whose bytes grow at every reading while the exit node answers. Any thread.
class FakeWireGuard : public ToolRunner {
  public:
    FakeWireGuard(std::shared_ptr<ToolRunner> behind, std::shared_ptr<Clock> clock);

    ToolResult run(const std::string& program, const std::vector<std::string>& args,
                   int timeout_s) override;

    bool interface_exists(const std::string& name) const;
    // The exit node stops answering (no newer handshake, nothing received, while the client
    // still sends), or answers again.
    void set_answering(bool answering);
    // The interface goes from outside, as "ip link del" does.
    void remove_interface(const std::string& name);
    // The "wg show" readings answered so far.
    int readings() const;

    // A fake in front of env's runner, which env then uses, also for its interface check.
    static std::shared_ptr<FakeWireGuard> install(TunnelEnv& env, std::shared_ptr<Clock> clock);

  private:
    ToolResult dump(const std::string& name);

    std::shared_ptr<ToolRunner> behind_;
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::set<std::string> interfaces_;
    bool answering_ = true;
    long long handshake_ = 0;
    unsigned long long rx_ = 0, tx_ = 0;
    int readings_ = 0;
};
