/*
 * Parses JSON only after a scan of the text has shown its nesting to be within the limit, so the
 * parser never meets deeper input.
 */
#include "base/bounded_json.h"

#include "base/json_nesting.h"

namespace {

template <typename Json>
std::optional<Json> parse_bounded(std::string_view text) {
    if (!json_depth_within(text)) return std::nullopt;
    // The final false turns parse exceptions off; malformed text comes back as a discarded value
    // instead.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    JsonNesting nesting;
    for (const char c : text) {
        nesting.take(c);
        // Stops at the first character that goes too deep: with a limit of 2, "[[[" fails at its
        // third bracket.
        if (nesting.depth() > max_depth) return false;
    }
    return true;
}

std::optional<nlohmann::json> parse_bounded_json(std::string_view text) {
    return parse_bounded<nlohmann::json>(text);
}

std::optional<nlohmann::ordered_json> parse_bounded_ordered_json(std::string_view text) {
    return parse_bounded<nlohmann::ordered_json>(text);
}
