/*
 * Formats the date and the milliseconds from one clock reading, so both parts belong to the same
 * instant.
 */
#include "base/log_timestamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

std::string log_timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    char out[40];
    // The width of three keeps the columns aligned: 42 ms becomes ",042".
    std::snprintf(out, sizeof out, "%s,%03d", buf, static_cast<int>(ms));
    return out;
}
