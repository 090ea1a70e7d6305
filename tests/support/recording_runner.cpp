/*
 * Stands in for the runner of external tools: a call is recorded, waits for the holds that match
 * it and then returns or throws what the matching rule says. Tests add rules and holds from their
 * own thread while the code under test calls run() from others, so the lists share one mutex. That
 * mutex is never kept during a wait, which leaves the test free to inspect calls or add rules
 * meanwhile.
 */
#include "recording_runner.h"

#include <chrono>
#include <stdexcept>

std::string RecordedCall::command_line() const {
    std::string line = program;
    for (const std::string& arg : args) line += " " + arg;
    return line;
}

namespace {

bool matches(const std::string& command_line, const std::string& key) {
    // The blank after the key stops a match in the middle of a word: "sc" matches "sc stop x" but
    // not "schtasks /run".
    return command_line == key || command_line.rfind(key + " ", 0) == 0;
}

}  // namespace

ToolResult RecordingRunner::run(const std::string& program, const std::vector<std::string>& args,
                                int timeout_s) {
    const std::string command_line = RecordedCall{program, args, timeout_s}.command_line();
    {
        std::lock_guard lock(mutex_);
        // Recorded before the wait, so a test can see that a held call has arrived before it lets
        // it go on.
        calls_.push_back({program, args, timeout_s});
    }
    wait_for_holds(command_line);
    // The answer when no rule matches: a default ToolResult.
    Rule rule{Kind::Respond, {}, {}};
    {
        std::lock_guard lock(mutex_);
        // The rule is looked up after the wait, so one added during a hold still counts. It is
        // copied because a later push_back may move the list's elements once the lock is released.
        if (const Rule* found = rule_for(command_line)) rule = *found;
    }
    switch (rule.kind) {
        case Kind::Respond:
            return rule.result;
        case Kind::Fail:
            throw ToolError(program + " could not start");
        case Kind::TimeOut:
            throw ToolError(program + " timed out");
        case Kind::Unexpected:
            throw std::runtime_error(rule.message);
    }
    return {};
}

std::vector<RecordedCall> RecordingRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingRunner::respond(const std::string& command, ToolResult result) {
    std::lock_guard lock(mutex_);
    rules_.push_back({command, {Kind::Respond, std::move(result), {}}});
}

void RecordingRunner::fail(const std::string& command) {
    std::lock_guard lock(mutex_);
    rules_.push_back({command, {Kind::Fail, {}, {}}});
}

void RecordingRunner::time_out(const std::string& command) {
    std::lock_guard lock(mutex_);
    rules_.push_back({command, {Kind::TimeOut, {}, {}}});
}

void RecordingRunner::throw_unexpected(const std::string& command, const std::string& message) {
    std::lock_guard lock(mutex_);
    rules_.push_back({command, {Kind::Unexpected, {}, message}});
}

std::vector<std::string> RecordingRunner::command_lines() const {
    std::vector<std::string> lines;
    // calls() locks and returns a copy. Taking the mutex here as well would deadlock, as it is not
    // recursive.
    for (const RecordedCall& call : calls()) lines.push_back(call.command_line());
    return lines;
}

void RecordingRunner::hold(const std::string& command, std::shared_future<void> until) {
    std::lock_guard lock(mutex_);
    holds_.emplace_back(command, std::move(until));
}

const RecordingRunner::Rule* RecordingRunner::rule_for(const std::string& command_line) const {
    // Searching from the back makes the newest rule win, so a test can override an earlier one:
    // after respond("sc", ...) and then fail("sc stop"), "sc stop x" fails and "sc query x" still
    // gets the response. The caller must hold the mutex for as long as it uses the returned
    // pointer.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (matches(command_line, it->first)) return &it->second;
    }
    return nullptr;
}

void RecordingRunner::wait_for_holds(const std::string& command_line) const {
    std::vector<std::shared_future<void>> waits;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, until] : holds_) {
            // The shared futures are copied so that the waiting below needs no lock.
            if (matches(command_line, key)) waits.push_back(until);
        }
    }
    for (const auto& until : waits) until.wait_for(std::chrono::seconds(10));
}

TunnelEnv fake_tunnel_env(std::shared_ptr<RecordingRunner> runner, bool is_windows,
                          std::set<std::string> existing, std::string temp_dir) {
    TunnelEnv env;
    env.runner = std::move(runner);
    env.is_windows = is_windows;
    // Paths are compared as exact strings; the disk is not consulted.
    env.file_exists = [existing = std::move(existing)](const std::string& path) {
        return existing.count(path) > 0;
    };
    env.temp_dir = std::move(temp_dir);
    return env;
}
