#include "base/settings_move.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/debug_log.h"

namespace {

// Something at path, a dangling symbolic link included.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void log_line(const QString& text) {
    log_debug(text.toStdString());
}

}  // namespace

void move_old_settings(const QString& from, const QString& to) {
    const QFileInfo old_file(from);
    if (!old_file.isFile() || old_file.absoluteFilePath() == QFileInfo(to).absoluteFilePath()) {
        return;
    }
    if (taken(to)) {
        log_line("Settings in " + from + " are not read: " + to + " is in use");
        return;
    }
    QFile file(from);
    // Renaming never replaces a file that appeared at to meanwhile: it fails instead.
    if (!file.rename(to)) {
        log_line("Settings not moved from " + from + " to " + to + ": " + file.errorString());
        return;
    }
    log_line("Settings moved from " + from + " to " + to);
    QDir().rmdir(old_file.absolutePath());
}
