/*
 * Escapes each control byte as four characters, so a newline becomes \x0a; bytes from 0x80 up pass
 * unchanged, which keeps UTF-8 intact.
 */
#include "tunneld/service_log.h"

std::string one_log_line(std::string_view message) {
    static const char hex[] = "0123456789abcdef";
    std::string line;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0xf];
        } else {
            line += c;
        }
    }
    return line;
}
