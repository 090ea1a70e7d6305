#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "log_tail.h"
#include "recording_runner.h"

inline QStringList to_qt(const std::vector<std::string>& items) {
    QStringList out;
    for (const std::string& item : items) out << QString::fromStdString(item);
    return out;
}

// A null text as nothing, any other as itself.
inline std::optional<std::string> optional_text(const QString& text) {
    if (text.isNull()) return std::nullopt;
    return text.toStdString();
}

inline QList<int> timeouts(const RecordingRunner& runner) {
    QList<int> out;
    for (const RecordedCall& call : runner.calls()) out << call.timeout_s;
    return out;
}

// Applies a scripted outcome to command: "fail", "timeout", "exit N" (answering output) or
// "unexpected"; an empty command does nothing.
inline void script(RecordingRunner& runner, const QString& command, const QString& outcome,
                   const std::string& output = "") {
    if (command.isEmpty()) return;
    const std::string line = command.toStdString();
    if (outcome == "fail")
        runner.fail(line);
    else if (outcome == "timeout")
        runner.time_out(line);
    else if (outcome == "unexpected")
        runner.throw_unexpected(line, "boom");
    else
        runner.respond(line, {outcome.section(' ', 1).toInt(), output});
}
