/*
 * Turns the command line into an Options value or an error text. parse_options splits each
 * argument into a name and a value, and apply checks the value with a helper for its kind and
 * stores it. The helpers report bad input by throwing std::invalid_argument, which parse_options
 * catches and returns as text. Paths are checked only for being non-empty; nothing is opened here.
 */
#include "tools/devplane/options.h"

#include "tools/devplane/wg_keys.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace {

constexpr int kMaxNodes = 1000000;
// One week, 604800 seconds.
constexpr int kMaxTtl = 7 * 24 * 3600;

int int_value(const std::string& name, const std::string& text, int low, int high) {
    // At most nine digits means std::stoi cannot overflow an int. Signs, spaces and empty text are
    // refused, while leading zeros are allowed.
    static const std::regex digits("^[0-9]{1,9}$");
    if (!std::regex_match(text, digits)) {
        throw std::invalid_argument(name + " needs a whole number, got '" + text + "'");
    }
    int value = std::stoi(text);
    if (value < low || value > high) {
        throw std::invalid_argument(name + " must be between " + std::to_string(low) + " and " +
                                    std::to_string(high));
    }
    return value;
}

bool is_ip_address(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Checks each address and joins them with a comma and a space, so "A,B" becomes "A, B". Spaces in
// the input are refused.
std::string dns_value(const std::string& text) {
    std::string joined;
    std::size_t start = 0;
    // The "<=" lets an empty item after a final comma, or an empty value, reach the address check
    // and be refused.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!is_ip_address(item)) {
            throw std::invalid_argument("--dns needs IP addresses separated by commas");
        }
        joined += (joined.empty() ? "" : ", ") + item;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return joined;
}

ExitNodeOption exit_node_value(const std::string& text) {
    // An IPv6 host needs brackets, which keep its colons apart from the one before the port. The
    // id starts with a letter or digit and cannot contain '/', which matters because it becomes
    // part of a file name.
    static const std::regex shape(
        "^([A-Za-z0-9][A-Za-z0-9._-]{0,63})=((?:[A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])):([0-9]{1,5}),"
        "([A-Za-z0-9+/=]+)$");
    std::smatch match;
    if (!std::regex_match(text, match, shape)) {
        throw std::invalid_argument("--exit-node needs ID=HOST:PORT,PUBLIC_KEY, got '" + text +
                                    "'");
    }
    // Called for its range check alone: the pattern also lets through 0 and 99999.
    int_value("--exit-node port", match[3].str(), 1, 65535);
    if (!is_wg_key(match[4].str())) {
        throw std::invalid_argument("--exit-node public key must be base64 of 32 bytes");
    }
    return {match[1].str(), match[2].str() + ":" + match[3].str(), match[4].str()};
}

// A repeated option replaces the earlier value, except --exit-node, which adds to a list.
void apply(Options& options, const std::string& name, const std::string& value) {
    if (name == "--port") {
        options.port = int_value(name, value, 0, 65535);
    } else if (name == "--data-dir") {
        if (value.empty()) throw std::invalid_argument("--data-dir needs a directory");
        options.data_dir = value;
    } else if (name == "--nodes") {
        options.nodes = int_value(name, value, 1, kMaxNodes);
    } else if (name == "--nodes-file") {
        if (value.empty()) throw std::invalid_argument("--nodes-file needs a file");
        options.nodes_file = value;
    } else if (name == "--session-ttl") {
        options.session_ttl = int_value(name, value, 1, kMaxTtl);
    } else if (name == "--dns") {
        options.dns = dns_value(value);
    } else if (name == "--exit-node") {
        options.exit_nodes.push_back(exit_node_value(value));
    } else {
        throw std::invalid_argument("unknown option " + name);
    }
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args,
                            const std::filesystem::path& default_dir) {
    Options options;
    options.data_dir = default_dir;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string name = args[i];
            if (name == "--help" || name == "-h") {
                // Parsing goes on after --help, so a bad option elsewhere is still reported as an
                // error.
                options.help = true;
                continue;
            }
            std::string value;
            auto equals = name.find('=');
            // Splits at the first '=' only, so "--exit-node=ID=HOST:PORT,KEY" keeps
            // "ID=HOST:PORT,KEY" as its value.
            if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like: in "--port --help" the value
                // is "--help", which int_value then refuses.
                value = args[++i];
            } else {
                throw std::invalid_argument(name + " needs a value");
            }
            apply(options, name, value);
        }
        // Tested after the loop so that the order of the two options does not matter. A given
        // --nodes is at least 1, so a positive count shows that it was used.
        if (options.nodes > 0 && !options.nodes_file.empty()) {
            throw std::invalid_argument("--nodes and --nodes-file cannot be used together");
        }
    } catch (const std::invalid_argument& e) {
        return {std::nullopt, e.what()};
    }
    return {options, ""};
}

std::filesystem::path default_data_dir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would become relative to the
    // current one.
    std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
    return base / "kolra-devplane";
}

// Limits and defaults in this text are typed by hand, so a change to kMaxNodes or to a default has
// to be repeated here.
std::string usage_text() {
    return R"(Usage: kolra-devplane [options]

Development control plane for the Kolra client: an HTTPS JSON service on 127.0.0.1.

Options:
  --port N              port to listen on (default 8443; 0 picks a free port)
  --data-dir DIR        certificates and peer lists (default $TMPDIR/kolra-devplane)
  --nodes N             replace the demo exit nodes by N generated ones (1-1000000)
  --nodes-file F        replace the demo exit nodes by the provider records in F
                        (a JSON array)
  --session-ttl S       end a session that gets no heartbeat for S seconds (default 120)
  --dns ADDR[,ADDR]     write a DNS line with these addresses into every configuration
                        (default: none, since wg-quick needs resolvconf for it)
  --exit-node ID=HOST:PORT,PUBLIC_KEY
                        sessions on node ID use this endpoint and peer key, route only
                        10.66.0.0/16, and are listed in DIR/peers/ID.json (repeatable;
                        an unknown ID adds a node)
  --help                show this text

The CA certificate to trust is written to DIR/ca.pem.
)";
}
