/*
 * Checks a WireGuard configuration line by line against a fixed set of sections and keys, and
 * gathers its addresses, DNS settings and peers into a WgConfigSummary. read_wg_config splits the
 * text, feeds each line with its number to a Reader and stops at the first refusal. The Reader
 * carries the current section, finds the key's rule in RULES and checks the value by the rule's
 * kind. A peer's missing public key shows only at the next section header or at the end, so it is
 * looked for in both places. Refusals name a key, a section or a line and leave the value out.
 */
#include "tunnel/wg_config_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <regex>

namespace {

enum class Section { None, Interface, Peer };
enum class Kind { Key, Prefixes, Dns, Mtu, Endpoint, Keepalive };

struct KeyRule {
    Section section;
    std::string_view name;
    Kind kind;
};

constexpr std::array<KeyRule, 9> RULES = {{
    {Section::Interface, "PrivateKey", Kind::Key},
    {Section::Interface, "Address", Kind::Prefixes},
    {Section::Interface, "DNS", Kind::Dns},
    {Section::Interface, "MTU", Kind::Mtu},
    {Section::Peer, "PublicKey", Kind::Key},
    {Section::Peer, "PresharedKey", Kind::Key},
    {Section::Peer, "AllowedIPs", Kind::Prefixes},
    {Section::Peer, "Endpoint", Kind::Endpoint},
    {Section::Peer, "PersistentKeepalive", Kind::Keepalive},
}};

constexpr std::string_view SPACE = " \t\n\v\f\r";
// A refused key is named only when it looks like a key name; anything else (a key pasted into
// the key's place, for one) is named by its line.
constexpr size_t MAX_NAMED_KEY = 32;

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

bool same_name(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads b as far as a goes. The casts are needed
    // since tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const KeyRule* rule_for(Section section, std::string_view key) {
    const auto found = std::find_if(RULES.begin(), RULES.end(), [&](const KeyRule& rule) {
        return rule.section == section && same_name(rule.name, key);
    });
    return found == RULES.end() ? nullptr : &*found;
}

bool nameable(std::string_view key) {
    // A pasted WireGuard key loses its closing '=' to the split in Reader::read, which leaves 43
    // characters, over the limit of 32.
    return !key.empty() && key.size() <= MAX_NAMED_KEY &&
           std::all_of(key.begin(), key.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

std::string line_number(size_t index) {
    return "line " + std::to_string(index);
}

bool lone_cr(std::string_view config, size_t i) {
    return config[i] == '\r' && (i + 1 == config.size() || config[i + 1] != '\n');
}

// The lines of config without their line ends; a CR is accepted only right before a LF.
std::optional<std::vector<std::string_view>> split_lines(std::string_view config,
                                                         std::string& refusal) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // i goes one past the last character so that text after the final LF is a line too: "a\nb"
    // gives two lines, and an empty config gives one empty line.
    for (size_t i = 0; i <= config.size(); ++i) {
        if (i < config.size() && (config[i] == '\0' || lone_cr(config, i))) {
            // lines holds only finished lines, so the one being scanned has the next number,
            // counted from 1.
            refusal = line_number(lines.size() + 1);
            return std::nullopt;
        }
        if (i == config.size() || config[i] == '\n') {
            std::string_view line = config.substr(start, i - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines.push_back(line);
            start = i + 1;
        }
    }
    return lines;
}

// The items of a comma-separated list, trimmed; nothing when one is empty or holds a blank.
std::optional<std::vector<std::string_view>> list_items(std::string_view value) {
    std::vector<std::string_view> items;
    // An empty value is accepted as an empty list, while the empty item in "a,,b" or "a," is
    // refused.
    if (value.empty()) return items;
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(',', start);
        const std::string_view item = trimmed(value.substr(start, comma - start));
        if (item.empty() || item.find_first_of(SPACE) != std::string_view::npos)
            return std::nullopt;
        items.push_back(item);
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

std::optional<int> number(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // front() is reached only after from_chars succeeded, which rules out empty text. The digit
    // test refuses "-0", which from_chars takes as 0, and the length test refuses padded numbers
    // such as "000080".
    if (error != std::errc() || end != text.data() + text.size() || text.size() > 5 ||
        !std::isdigit(static_cast<unsigned char>(text.front())) || value < low || value > high)
        return std::nullopt;
    return value;
}

bool is_key(std::string_view value) {
    // 32 bytes in base64 are 43 characters and '='. 43 times 6 is 258 bits, two more than the 256
    // needed, so the last character must have its two low bits zero, which leaves the 16 listed.
    static const std::regex key("[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=");
    return std::regex_match(value.begin(), value.end(), key);
}

// "host:port" or "[v6]:port" into the peer.
bool read_endpoint(std::string_view value, WgPeerConfig& peer) {
    // The last colon divides: "[::1]:51820" gives host "[::1]" and port 51820. Without brackets,
    // "::1:51820" leaves "::1", which is refused below for its colon.
    const size_t colon = value.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto port = number(value.substr(colon + 1), 1, 65535);
    std::string_view host = value.substr(0, colon);
    if (!port) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
        const auto address = parse_ip_address(host);
        if (!address || !address->v6) return false;
    } else if (host.find(':') != std::string_view::npos ||
               (!parse_ip_address(host) && !is_host_name(host))) {
        return false;
    }
    // Stored without brackets, the form parse_ip_address has just taken, since peer_endpoints
    // parses it again. The peer is written only after host and port have both passed.
    peer.endpoint_host = std::string(host);
    peer.endpoint_port = *port;
    return true;
}

// Appends, so repeated AllowedIPs lines of a peer add up. Items read before a refused one stay in
// out, but read_wg_config then returns the refusal and not the summary.
bool read_prefixes(std::string_view value, std::vector<IpPrefix>& out) {
    const auto items = list_items(value);
    if (!items) return false;
    for (const std::string_view item : *items) {
        const auto prefix = parse_ip_prefix(item);
        if (!prefix) return false;
        out.push_back(*prefix);
    }
    return true;
}

// wg-quick takes an item of digits and dots, or one with a colon, for a server.
bool read_dns(std::string_view value, WgConfigSummary& summary) {
    const auto items = list_items(value);
    if (!items) return false;
    for (const std::string_view item : *items) {
        const bool server_shaped = item.find(':') != std::string_view::npos ||
                                   item.find_first_not_of("0123456789.") == std::string_view::npos;
        if (server_shaped) {
            const auto address = parse_ip_address(item);
            if (!address) return false;
            summary.dns_servers.push_back(*address);
        } else if (is_host_name(item)) {
            summary.dns_search.emplace_back(item);
        } else {
            return false;
        }
    }
    return true;
}

// What is carried from line to line. A [Peer] header adds an empty peer that the following keys
// fill through summary.peers.back(); peer_line keeps the header's number for a refusal found only
// later.
struct Reader {
    Section section = Section::None;
    size_t peer_line = 0;
    bool has_interface = false;
    bool has_private_key = false;
    WgConfigSummary summary;

    // Nothing when the line is accepted, else what is refused.
    std::optional<std::string> read(std::string_view raw, size_t number) {
        // Drops a comment from the first '#' on; without one, find gives npos and substr keeps the
        // whole line.
        const std::string_view line = trimmed(raw.substr(0, raw.find('#')));
        if (line.empty()) return std::nullopt;
        if (line.front() == '[') return read_section(line, number);
        // The first '=' divides, so the one that ends a base64 key stays in the value.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return line_number(number);
        const std::string_view key = trimmed(line.substr(0, equals));
        const KeyRule* rule = rule_for(section, key);
        // Must come before refused is built, since that text quotes the key.
        if (!nameable(key)) return line_number(number);
        const std::string refused = std::string(key) + " on " + line_number(number);
        if (!rule || !read_value(*rule, trimmed(line.substr(equals + 1)))) return refused;
        return std::nullopt;
    }

    bool read_value(const KeyRule& rule, std::string_view value) {
        // The peer kinds use this without a null check: rule_for gives a [Peer] rule only in that
        // section, and read_section adds a peer on entering it.
        WgPeerConfig* peer = summary.peers.empty() ? nullptr : &summary.peers.back();
        switch (rule.kind) {
            case Kind::Key:
                if (!is_key(value)) return false;
                // rule.name has the spelling of RULES, so the exact compare also holds for a line
                // that says "privatekey". A PresharedKey is checked for its form but not kept.
                if (rule.name == "PrivateKey") has_private_key = true;
                if (rule.name == "PublicKey") peer->public_key = std::string(value);
                return true;
            case Kind::Prefixes:
                return read_prefixes(value, peer ? peer->allowed_ips : summary.addresses);
            case Kind::Dns:
                return read_dns(value, summary);
            case Kind::Mtu:
                return number(value, 576, 9000).has_value();
            case Kind::Endpoint:
                return read_endpoint(value, *peer);
            case Kind::Keepalive: {
                if (same_name(value, "off")) return true;
                const auto seconds = number(value, 0, 65535);
                // 0 is accepted and leaves the peer without keepalives, so keep_peers_alive will
                // set them; 25 marks the peer as having its own.
                if (seconds) peer->keepalive = *seconds > 0;
                return seconds.has_value();
            }
        }
        return false;
    }

    std::optional<std::string> read_section(std::string_view line, size_t number) {
        if (auto missing = peer_without_key()) return missing;
        if (same_name(line, "[Interface]")) {
            section = Section::Interface;
            has_interface = true;
            return std::nullopt;
        }
        if (same_name(line, "[Peer]")) {
            section = Section::Peer;
            peer_line = number;
            summary.peers.emplace_back();
            return std::nullopt;
        }
        return line_number(number);
    }

    std::optional<std::string> peer_without_key() const {
        // back() is valid here because section becomes Peer only together with a new entry in
        // peers.
        if (section != Section::Peer || !summary.peers.back().public_key.empty())
            return std::nullopt;
        return "missing PublicKey on " + line_number(peer_line);
    }
};

}  // namespace

std::variant<WgConfigSummary, std::string> read_wg_config(std::string_view config) {
    std::string refusal;
    const auto lines = split_lines(config, refusal);
    if (!lines) return refusal;
    Reader reader;
    for (size_t i = 0; i < lines->size(); ++i) {
        if (auto refused = reader.read((*lines)[i], i + 1)) return *refused;
    }
    // The last peer has no header after it, so its key is checked here.
    if (auto missing = reader.peer_without_key()) return *missing;
    if (!reader.has_interface) return std::string("missing [Interface]");
    if (!reader.has_private_key) return std::string("missing PrivateKey");
    return std::move(reader.summary);
}

std::optional<std::string> wg_config_refusal(std::string_view config) {
    auto read = read_wg_config(config);
    if (auto* refused = std::get_if<std::string>(&read)) return std::move(*refused);
    return std::nullopt;
}
