#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tunnel/tool_env.h"

// A ToolRunner that runs nothing: it records every call and answers from a script of outcomes.
// A command is named by its command line, the program and arguments joined with single blanks
// ("net stop WireGuardTunnel$klro"); a rule for a command line also matches every longer command
// line that starts with it and a blank, so "sc" names every call of sc.
// When several rules match, the one added last applies; without a rule a call returns exit
// status 0 and no output. Safe to use from several threads at once.
struct RecordedCall {
    std::string program;
    std::vector<std::string> args;
    int timeout_s = 0;

    std::string command_line() const;
};

class RecordingRunner : public ToolRunner {
  public:
    ToolResult run(const std::string& program, const std::vector<std::string>& args,
                   int timeout_s) override;

    // The matching command returns result (exit status and output).
    void respond(const std::string& command, ToolResult result);
    // The matching command throws ToolError("{program} could not start").
    void fail(const std::string& command);
    // The matching command throws ToolError("{program} timed out").
    void time_out(const std::string& command);
    // The matching command throws a std::runtime_error with message: an unexpected failure.
    void throw_unexpected(const std::string& command, const std::string& message);
    // The matching command waits until until is ready (at most 10 s), then answers by the rules.
    void hold(const std::string& command, std::shared_future<void> until);

    std::vector<RecordedCall> calls() const;
    std::vector<std::string> command_lines() const;

  private:
    enum class Kind { Respond, Fail, TimeOut, Unexpected };
    struct Rule {
        Kind kind;
        ToolResult result;
        std::string message;
    };
    const Rule* rule_for(const std::string& command_line) const;
    void wait_for_holds(const std::string& command_line) const;

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Rule>> rules_;
    std::vector<std::pair<std::string, std::shared_future<void>>> holds_;
    std::vector<RecordedCall> calls_;
};

// A TunnelEnv around runner in which exactly the paths in existing exist.
TunnelEnv fake_tunnel_env(std::shared_ptr<RecordingRunner> runner, bool is_windows,
                          std::set<std::string> existing = {}, std::string temp_dir = {});
