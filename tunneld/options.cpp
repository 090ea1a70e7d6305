/*
 * Turns a list of arguments into a TunneldOptions, starting from that struct's defaults and
 * overwriting one field per flag. The parser walks the list in pairs of flag and value, and the
 * first bad pair ends it with error set. Paths are checked once, after the last pair. The usage
 * text repeats the defaults by hand, so a changed default has to be changed there too.
 */
#include "tunneld/options.h"

#include <charconv>

namespace {

constexpr int MOST_CLIENTS = 1024;

// The whole text must be a number: "16x" stops at the x and is refused, as are "0" and "1025". A
// refused "1025" has already been written to out, so the caller must drop the options on false.
bool parse_count(const std::string& text, int& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out > 0 &&
           out <= MOST_CLIENTS;
}

// Stores value into the option named by flag; false for an unknown flag or a bad value.
bool apply(TunneldOptions& options, const std::string& flag, const std::string& value) {
    if (value.empty()) return false;
    if (flag == "--socket")
        options.socket_path = value;
    else if (flag == "--group")
        options.group = value;
    else if (flag == "--config-dir")
        options.config_dir = value;
    else if (flag == "--max-clients")
        return parse_count(value, options.max_clients);
    else
        return false;
    return true;
}

}  // namespace

std::optional<TunneldOptions> parse_tunneld_options(const std::vector<std::string>& args,
                                                    std::string& error) {
    TunneldOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        // Parsing goes on after a help flag, so a bad option behind it is still an error. In the
        // place of a value it is no flag: "--group --help" names a group "--help".
        if (args[i] == "--help" || args[i] == "-h") {
            options.help = true;
            continue;
        }
        if (i + 1 >= args.size() || !apply(options, args[i], args[i + 1])) {
            error = "bad option: " + args[i];
            return std::nullopt;
        }
        ++i;
    }
    // front() needs text that is not empty: the defaults have some, and apply() refuses empty
    // values.
    if (options.config_dir.front() != '/' || options.socket_path.front() != '/') {
        error = "--socket and --config-dir take absolute paths";
        return std::nullopt;
    }
    return options;
}

std::string tunneld_usage() {
    return "Usage: kolra-tunneld [OPTION]...\n"
           "Brings WireGuard tunnels up and down with wg-quick for members of a group, over a\n"
           "Unix socket. Each tunnel goes down when the connection that brought it up closes.\n"
           "\n"
           "  --socket PATH       listen on PATH (default /run/kolra/tunnel.sock)\n"
           "  --group NAME        the group whose members may connect (default kolra)\n"
           "  --config-dir PATH   root-only directory for the tunnels' configuration files\n"
           "                      (default /run/kolra/tunnels)\n"
           "  --max-clients N     connections served at once (default 16)\n"
           "  -h, --help          show this text\n";
}
