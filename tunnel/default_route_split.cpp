/*
 * Walks the configuration line by line, rewrites the AllowedIPs lines and copies the others, line
 * endings included. split_default_routes cuts out the lines, split_line takes one apart into key,
 * items and comment, and split_item replaces a single item.
 */
#include "tunnel/default_route_split.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

constexpr std::string_view SPACE = " \t\r";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

bool is_allowed_ips(std::string_view key) {
    const std::string_view name = "allowedips";
    return key.size() == name.size() &&
           std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// A /1 fixes only the first address bit, so the two halves together cover the whole range. Items
// are compared as text, so only these exact spellings are split.
std::string split_item(std::string_view item) {
    if (item == "0.0.0.0/0") return "0.0.0.0/1, 128.0.0.0/1";
    if (item == "::/0") return "::/1, 8000::/1";
    return std::string(item);
}

// The line with its AllowedIPs items split; other lines as they stand.
std::string split_line(std::string_view line) {
    const size_t comment = line.find('#');
    const std::string_view body = line.substr(0, comment);
    const size_t equals = body.find('=');
    if (equals == std::string_view::npos || !is_allowed_ips(trimmed(body.substr(0, equals))))
        return std::string(line);
    std::string out = std::string(body.substr(0, equals + 1)) + " ";
    const std::string_view value = body.substr(equals + 1);
    bool first = true;
    for (size_t start = 0; start <= value.size();) {
        // At the last item find gives npos, which min turns into the size; start then passes the
        // size and ends the loop.
        const size_t comma = std::min(value.find(',', start), value.size());
        const std::string_view item = trimmed(value.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) continue;
        out += (first ? "" : ", ") + split_item(item);
        first = false;
    }
    if (comment != std::string_view::npos) out += " " + std::string(line.substr(comment));
    return out;
}

}  // namespace

std::string split_default_routes(const std::string& config) {
    std::string out;
    size_t start = 0;
    while (start < config.size()) {
        size_t end = config.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = config.size();
        std::string_view line(config.data() + start, end - start);
        // The carriage return is taken off before the split and put back after it, so a rewritten
        // CRLF line stays CRLF.
        const bool crlf = !line.empty() && line.back() == '\r';
        if (crlf) line.remove_suffix(1);
        out += split_line(line) + (crlf ? "\r" : "") + (last ? "" : "\n");
        start = end + 1;
    }
    return out;
}
