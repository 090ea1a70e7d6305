/*
 * Runs the keyring tool through a list of steps and returns what it printed, and finds the files
 * under a directory that contain given bytes.
 */
#include "keyring_steps.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include "temp_env.h"

QStringList run_keyring_tool(const QProcessEnvironment& penv, const QStringList& steps) {
    QProcess tool;
    tool.setProcessEnvironment(penv);
    tool.start(KOLRA_BUILD_DIR "/kolra_keyring_tool", steps);
    if (!tool.waitForFinished(60000)) return {"no end within 60 s"};
    QStringList lines;
    for (const QString& line : QString(tool.readAllStandardOutput()).split('\n')) {
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    }
    // A failure becomes one more line, such as "status 3", so comparing the list checks the exit
    // status too.
    if (tool.exitCode() != 0) lines << "status " + QString::number(tool.exitCode());
    return lines;
}

QStringList files_holding(const QString& root, const QByteArray& needle) {
    QStringList found;
    // Hidden files are skipped unless asked for.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isFile() && read_file(path).contains(needle)) found << path;
    }
    return found;
}
