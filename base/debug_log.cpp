#include "base/debug_log.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/log_timestamp.h"
#include "base/work_dir.h"

namespace {

std::mutex log_mutex;
std::FILE* log_file = nullptr;

// The path is UTF-8; Windows' narrow fopen would read it in the ANSI code page and miss a
// temporary directory under a user name outside it.
#ifdef _WIN32
std::FILE* open_for_append(const std::string& path) {
    return _wfopen(QString::fromStdString(path).toStdWString().c_str(), L"a");
}
#else
// The log is created 0600, never through a symbolic link, and only a regular file of the
// effective user is written to, wherever its directory lies.
std::FILE* open_for_append(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) ::close(fd);
    return file;
}
#endif

void write_line(std::string_view message) {
    const std::string line = log_timestamp() + " " + std::string(message) + "\n";
    std::lock_guard lock(log_mutex);
    if (!log_file) return;
    std::fwrite(line.data(), 1, line.size(), log_file);
    std::fflush(log_file);
}

void qt_message_handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    write_line(message.toStdString());
}

}  // namespace

std::string debug_log_path() {
    return work_path("klro_debug.log");
}

bool open_debug_log() {
    {
        std::lock_guard lock(log_mutex);
        if (!log_file && ensure_work_dir()) log_file = open_for_append(debug_log_path());
        if (!log_file) return false;
    }
    write_line("=== KLRO CLIENT STARTED ===");
    return true;
}

void log_debug(std::string_view message) {
    write_line(message);
}

void log_error(std::string_view message) {
    write_line(message);
}

void install_qt_message_handler() {
    qInstallMessageHandler(qt_message_handler);
}
