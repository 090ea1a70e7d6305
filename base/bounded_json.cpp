#include "base/bounded_json.h"

namespace {

template <typename Json>
std::optional<Json> parse_bounded(std::string_view text) {
    if (!json_depth_within(text)) return std::nullopt;
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<nlohmann::json> parse_bounded_json(std::string_view text) {
    return parse_bounded<nlohmann::json>(text);
}

std::optional<nlohmann::ordered_json> parse_bounded_ordered_json(std::string_view text) {
    return parse_bounded<nlohmann::ordered_json>(text);
}
