/*
 * Runs a tool to its end through a local QProcess. A failed start and a time-out become ToolError,
 * while a nonzero exit code is an ordinary result for the caller to judge.
 */
#include "tunnel/qprocess_runner.h"

#include <QProcess>
#include <QStringList>

ToolResult QProcessRunner::run(const std::string& program, const std::vector<std::string>& args,
                               int timeout_s) {
    QStringList arguments;
    for (const std::string& arg : args) arguments << QString::fromStdString(arg);

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program), arguments);
    if (!process.waitForStarted()) {
        throw ToolError(program + " could not start: " + process.errorString().toStdString());
    }
    // waitForFinished() also returns false for a process that has already ended, so the state
    // tells that case from a real time-out.
    const bool finished =
        process.waitForFinished(timeout_s * 1000) || process.state() == QProcess::NotRunning;
    if (!finished) {
        process.kill();
        process.waitForFinished();
        throw ToolError(program + " timed out");
    }

    ToolResult result;
    result.output = process.readAll().toStdString();
    // After a crash the exit code means nothing, so -1 is reported.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}
