#include "tunnel/wg_config_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace {

enum class Section { None, Interface, Peer };

constexpr std::string_view SPACE = " \t\n\v\f\r";
constexpr std::array<std::string_view, 7> INTERFACE_KEYS = {"PrivateKey", "Address", "DNS",  "MTU",
                                                            "ListenPort", "FwMark",  "Table"};
constexpr std::array<std::string_view, 5> PEER_KEYS = {"PublicKey", "PresharedKey", "AllowedIPs",
                                                       "Endpoint", "PersistentKeepalive"};
// A refused key is named in the log only when it looks like a key name; anything else (a key
// pasted into the key's place, for one) is named by its line.
constexpr size_t MAX_NAMED_KEY = 32;

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view key) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return same_name(name, key); });
}

bool key_allowed(Section section, std::string_view key) {
    if (section == Section::Interface) return listed(INTERFACE_KEYS, key);
    if (section == Section::Peer) return listed(PEER_KEYS, key);
    return false;
}

bool nameable(std::string_view key) {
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
    for (size_t i = 0; i <= config.size(); ++i) {
        if (i < config.size() && (config[i] == '\0' || lone_cr(config, i))) {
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

struct Reader {
    Section section = Section::None;
    bool has_interface = false;
    bool has_private_key = false;

    // Nothing when the line is accepted, else what is refused.
    std::optional<std::string> read(std::string_view raw, size_t number) {
        const std::string_view line = trimmed(raw.substr(0, raw.find('#')));
        if (line.empty()) return std::nullopt;
        if (line.front() == '[') return read_section(line, number);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return line_number(number);
        const std::string_view key = trimmed(line.substr(0, equals));
        if (!key_allowed(section, key)) {
            return nameable(key) ? std::string(key) : line_number(number);
        }
        if (section == Section::Interface && same_name(key, "PrivateKey")) has_private_key = true;
        return std::nullopt;
    }

    std::optional<std::string> read_section(std::string_view line, size_t number) {
        if (same_name(line, "[Interface]")) {
            section = Section::Interface;
            has_interface = true;
            return std::nullopt;
        }
        if (same_name(line, "[Peer]")) {
            section = Section::Peer;
            return std::nullopt;
        }
        return line_number(number);
    }
};

}  // namespace

std::optional<std::string> wg_config_refusal(std::string_view config) {
    std::string refusal;
    const auto lines = split_lines(config, refusal);
    if (!lines) return refusal;
    Reader reader;
    for (size_t i = 0; i < lines->size(); ++i) {
        if (auto refused = reader.read((*lines)[i], i + 1)) return refused;
    }
    if (!reader.has_interface) return "missing [Interface]";
    if (!reader.has_private_key) return "missing PrivateKey";
    return std::nullopt;
}
