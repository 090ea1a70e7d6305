#include "recording_runner.h"

#include <stdexcept>

std::string RecordedCall::command_line() const {
    std::string line = program;
    for (const std::string& arg : args) line += " " + arg;
    return line;
}

ToolResult RecordingRunner::run(const std::string& program, const std::vector<std::string>& args,
                                int timeout_s) {
    Rule rule{Kind::Respond, {}, {}};
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({program, args, timeout_s});
        if (const Rule* found = rule_for(calls_.back().command_line())) rule = *found;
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
    for (const RecordedCall& call : calls()) lines.push_back(call.command_line());
    return lines;
}

const RecordingRunner::Rule* RecordingRunner::rule_for(const std::string& command_line) const {
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        const std::string& key = it->first;
        if (command_line == key || command_line.rfind(key + " ", 0) == 0) return &it->second;
    }
    return nullptr;
}

TunnelEnv fake_tunnel_env(std::shared_ptr<RecordingRunner> runner, bool is_windows,
                          std::set<std::string> existing, std::string temp_dir) {
    TunnelEnv env;
    env.runner = std::move(runner);
    env.is_windows = is_windows;
    env.file_exists = [existing = std::move(existing)](const std::string& path) {
        return existing.count(path) > 0;
    };
    env.temp_dir = std::move(temp_dir);
    return env;
}
