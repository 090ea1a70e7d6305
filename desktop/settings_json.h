#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// JSON text of the settings file in which every integer keeps its digits, however large. An
// integer literal beyond 64 bits is held as a binary value of BIG_INTEGER_SUBTYPE whose bytes
// are its digits (JSON text never yields a binary value of its own).

inline constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x4B;

// The value of a JSON text; nullopt when it is not JSON or nests deeper than MAX_JSON_DEPTH.
std::optional<nlohmann::ordered_json> parse_settings_json(const std::string& text);

// Two spaces of indent per level, "key": value, one member or element per line, [] and {} for
// empty containers, ASCII only, LF line breaks, none after the last line.
std::string settings_json_text(const nlohmann::ordered_json& value);
