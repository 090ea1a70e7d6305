#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Reads a request body that must be a JSON object. An empty body counts as {} when
// empty_is_object is set. On failure *detail receives the reason and nullopt is returned.
std::optional<nlohmann::json> parse_object(const std::string& body, bool empty_is_object,
                                           std::string* detail);

// Reads body[key] as a non-empty string into *out. Returns the reason it cannot, or "".
std::string text_field(const nlohmann::json& body, const char* key, std::string* out);

// Reads an optional integer body[key] within [low, high] into *out (left alone when absent).
// Returns the reason it cannot, or "".
std::string optional_int_field(const nlohmann::json& body, const char* key, int low, int high,
                               int* out);

// True for something shaped like an e-mail address: one "@" with text on both sides and no
// blanks.
bool looks_like_email(const std::string& text);
