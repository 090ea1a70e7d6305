/*
 * Turns start at logon on and off by creating or deleting one desktop entry file. Reading the
 * state, writing and removing all take the path from autostart_entry_path, so they agree on the
 * file. The content is not looked at when the state is read: a file that exists counts as on.
 * Errors end in the log.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include "base/debug_log.h"
#include "desktop/autostart.h"
#include "desktop/autostart_xdg.h"

namespace {

std::string config_home() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty()) return xdg.toStdString();
    return QDir(QDir::homePath()).filePath(".config").toStdString();
}

// The inner of two escaping levels, that of an Exec argument: a$b becomes "a\$b" and 50% becomes
// "50%%", quotes included.
std::string quote_level(const std::string& arg) {
    std::string out = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// The outer level, for string values in a desktop file. It doubles the backslashes that
// quote_level added, so "a\$b" becomes "a\\$b".
std::string string_level(const std::string& value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void log_file_error(const QString& error) {
    log_error("Auto-start file error: " + error.toStdString());
}

void write_entry(const QString& path) {
    const QString dir = QFileInfo(path).absolutePath();
    // QSaveFile does not create missing directories. mkpath also succeeds when the directory is
    // already there.
    if (!QDir().mkpath(dir)) {
        log_file_error("cannot create " + dir);
        return;
    }
    const std::string text =
        autostart_entry_text(QCoreApplication::applicationFilePath().toStdString());
    QSaveFile file(path);
    // Unbuffered: a short write is seen here rather than lost in the flush at commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        log_file_error(file.errorString());
        return;
    }
    const auto size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size) {
        log_file_error(file.errorString());
        // Discards the temporary file, so an entry written earlier stays as it was.
        file.cancelWriting();
        return;
    }
    // Only commit puts the new text in place of the file at path; until then the old entry is
    // untouched.
    if (!file.commit()) log_file_error(file.errorString());
}

void remove_entry(const QString& path) {
    QFile file(path);
    // exists() follows symbolic links and is false for a dangling one, so isSymLink() is asked too
    // and such a link is still removed.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) return;
    if (!file.remove()) log_file_error(file.errorString());
}

}  // namespace

std::string autostart_entry_path() {
    return QDir(QString::fromStdString(config_home()))
        .filePath("autostart/kolra.desktop")
        .toStdString();
}

std::string desktop_exec_quote(const std::string& arg) {
    // A reader undoes the string escapes first and the Exec quoting second, so they are applied
    // here in the opposite order.
    return string_level(quote_level(arg));
}

std::string autostart_entry_text(const std::string& exe_path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kolra\n"
           "Exec=" +
           desktop_exec_quote(exe_path) +
           " --minimized\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool get_auto_start() {
    return QFileInfo::exists(QString::fromStdString(autostart_entry_path()));
}

void set_auto_start(bool enabled) {
    const QString path = QString::fromStdString(autostart_entry_path());
    if (enabled)
        write_entry(path);
    else
        remove_entry(path);
}
