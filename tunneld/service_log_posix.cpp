/*
 * Writes each message to standard error in one piece, under a mutex so that lines from different
 * threads do not mix.
 */
#include <cstdio>
#include <mutex>
#include <string>

#include "tunneld/service_log.h"

void service_log(std::string_view message) {
    static std::mutex mutex;
    const std::string line = one_log_line(message) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
