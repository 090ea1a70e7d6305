#include "tunneld/service_log.h"

#include <cstdio>
#include <mutex>
#include <string>

void service_log(std::string_view message) {
    static std::mutex mutex;
    // One message is one line: a line end or another control character in a name or a tool's
    // output cannot forge a line of its own.
    std::string line;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0xf];
        } else {
            line += c;
        }
    }
    line += "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
