/*
 * Quotes arguments and joins them with blanks, so that the receiving program splits the line back
 * into the same texts.
 */
#include "base/windows_command_line.h"

std::string windows_quoted_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    // A run of backslashes is held back until the next character is known: before a letter it
    // stays as it is, while two before a quote become 2 * 2 + 1 = 5.
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double before a quote, which is escaped itself.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so a trailing run doubles; otherwise it would escape that quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string windows_arguments_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += ' ';
        line += windows_quoted_argument(arguments[i]);
    }
    return line;
}

std::string windows_command_line(const std::string& program,
                                 const std::vector<std::string>& arguments) {
    std::string line = windows_quoted_argument(program);
    if (arguments.empty()) return line;
    line += ' ';
    return line + windows_arguments_line(arguments);
}
