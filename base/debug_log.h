#pragma once

#include <string>
#include <string_view>

// The program's one debug log: klro_debug.log in the user's work directory (base/work_dir.h),
// appended by every process of that user. Each line is the local time "YYYY-MM-DD HH:MM:SS,mmm", a
// blank and the message. Safe to call from any thread.

// Makes the work directory when missing, opens the log file for appending (creating it with mode
// 0600) and writes the banner line.
// Later calls reopen nothing. Returns false when the file cannot be opened; outside Windows also
// when it is a symbolic link, not a regular file or owned by another user, and nothing is
// logged then.
bool open_debug_log();

// Writes one message. Debug and error messages look alike in the file.
void log_debug(std::string_view message);
void log_error(std::string_view message);

// Path of the log file: the work directory joined with klro_debug.log.
std::string debug_log_path();

// Routes Qt's own messages (qDebug, qWarning, ...) into the log.
void install_qt_message_handler();
