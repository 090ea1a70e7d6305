/*
 * Keeps the log file, the console switch and the lock over both as state of the whole process,
 * which open_service_log sets and service_log reads. Until a file has been opened, lines go to
 * standard error.
 */
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "base/log_timestamp.h"
#include "base/win_text.h"
#include "tunneld/service_log.h"

namespace {

constexpr ULONGLONG MOST_LOG_BYTES = 1024 * 1024;

std::mutex log_mutex;
std::FILE* log_file = nullptr;
bool also_console = true;

ULONGLONG size_of(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A file that is not there yet counts as empty, so nothing is moved.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

bool open_service_log(const std::string& path, bool to_console) {
    const std::wstring file = win_from_utf8(path);
    // One older file is kept, as an earlier .old is overwritten. A file of exactly 1 MiB is still
    // appended to.
    if (size_of(file) > MOST_LOG_BYTES)
        MoveFileExW(file.c_str(), (file + L".old").c_str(), MOVEFILE_REPLACE_EXISTING);
    std::lock_guard lock(log_mutex);
    if (log_file) std::fclose(log_file);
    log_file = _wfopen(file.c_str(), L"ab");
    also_console = to_console;
    return log_file != nullptr;
}

void service_log(std::string_view message) {
    const std::string line = log_timestamp() + " " + one_log_line(message) + "\n";
    std::lock_guard lock(log_mutex);
    if (log_file) {
        std::fwrite(line.data(), 1, line.size(), log_file);
        std::fflush(log_file);
    }
    if (!log_file || also_console) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}
