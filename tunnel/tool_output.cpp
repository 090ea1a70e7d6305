/*
 * Picks the one line of a tool's output that best explains a failure, and separately masks keys
 * and quoted configuration text. The choice is a single pass over trimmed, non-empty lines.
 */
#include "tunnel/tool_output.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <vector>

namespace {

bool starts_with(const std::string& line, const char* prefix) {
    return line.rfind(prefix, 0) == 0;
}

// "wg-quick: ..." or "wg: ...", also with the tool's path before its name, as the shell names a
// script that it runs.
bool tool_speaks(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    const std::string named = line.substr(0, colon);
    const size_t slash = named.rfind('/');
    const std::string tool = slash == std::string::npos ? named : named.substr(slash + 1);
    return tool == "wg-quick" || tool == "wg";
}

bool says_error(std::string line) {
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return line.find("error") != std::string::npos;
}

std::vector<std::string> trimmed_lines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        // Without a final newline the end is the text's size, and start then passes it, which ends
        // the loop.
        const size_t end = std::min(output.find('\n', start), output.size());
        std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        lines.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    }
    return lines;
}

}  // namespace

std::string tool_failure_line(const std::string& output) {
    const std::vector<std::string> lines = trimmed_lines(output);
    std::string plain;
    std::string warning;
    for (const std::string& line : lines) {
        // Echoes are dropped before the error test, so a command that merely contains "error" is
        // not taken for the reason.
        if (starts_with(line, "[#]")) continue;
        if (tool_speaks(line) || says_error(line)) return line;
        if (starts_with(line, "Warning:")) {
            if (warning.empty()) warning = line;
        } else if (plain.empty()) {
            plain = line;
        }
    }
    return plain.empty() ? warning : plain;
}

std::string without_secrets(const std::string& text) {
    static const std::regex quoted("`[^']*'");
    // A 32-byte key in base64 is 43 characters and "=". The 43rd carries only 4 bits, so just
    // these 16 characters can stand there.
    static const std::regex key("[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=");
    // Quoted text goes first, so a key inside it vanishes with the whole quotation.
    return std::regex_replace(std::regex_replace(text, quoted, "`[removed]'"), key,
                              "[key removed]");
}
