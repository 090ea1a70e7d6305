#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

// JSON from outside the process (control-plane replies, the settings file) is parsed only when
// its arrays and objects nest at most this deep; deeper text is treated as unreadable, so that
// copying, printing or destroying the value can never exhaust the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// True when the arrays and objects of text nest at most max_depth deep. Brackets inside strings
// do not count; the text need not be valid JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// text parsed, or nothing when it is not JSON or nests deeper than MAX_JSON_DEPTH.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text);
std::optional<nlohmann::ordered_json> parse_bounded_ordered_json(std::string_view text);
