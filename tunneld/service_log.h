#pragma once

#include <string>
#include <string_view>

// The service's log. Each message is one line; control characters in it are written as \xHH, so
// that a name or a tool's output cannot forge a line. Never given configuration text. Safe to
// call from any thread. On Linux the lines go to standard error, which the service manager keeps
// in its journal; on Windows to the file that open_service_log names, each after its local time.
void service_log(std::string_view message);

// message with its control characters written as \xHH.
std::string one_log_line(std::string_view message);

// Windows: appends the log to the file at path from now on (UTF-8; a file past 1 MiB is moved to
// "{path}.old" first) and, when to_console is set, to standard error as well. False when the
// file cannot be opened; the lines then go to standard error alone.
bool open_service_log(const std::string& path, bool to_console);
