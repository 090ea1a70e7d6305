/*
 * Checks request input and reports problems as reason texts instead of exceptions; an empty text
 * from a field reader means that the field passed. parse_object comes first, and the field readers
 * then work on the object it returns.
 */
#include "tools/devplane/validation.h"

std::optional<nlohmann::json> parse_object(const std::string& body, bool empty_is_object,
                                           std::string* detail) {
    // A body of blanks alone counts as empty.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        if (empty_is_object) return nlohmann::json::object();
        *detail = "Request body must be a JSON object";
        return std::nullopt;
    }
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        *detail = "Request body is not valid JSON";
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        *detail = "Request body must be a JSON object";
        return std::nullopt;
    }
    return parsed;
}

// A null value counts as absent. *out is written before the emptiness check, so it changes even
// when that check fails.
std::string text_field(const nlohmann::json& body, const char* key, std::string* out) {
    auto it = body.find(key);
    std::string name(key);
    if (it == body.end() || it->is_null()) return "Field '" + name + "' is required";
    if (!it->is_string()) return "Field '" + name + "' must be a string";
    *out = it->get<std::string>();
    if (out->empty()) return "Field '" + name + "' must not be empty";
    return "";
}

std::string optional_int_field(const nlohmann::json& body, const char* key, int low, int high,
                               int* out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return "";
    std::string name(key);
    std::string range = std::to_string(low) + " and " + std::to_string(high);
    if (!it->is_number_integer()) return "Field '" + name + "' must be an integer";
    long long value = it->get<long long>();
    // An unsigned value past the long long range would wrap: 18446744073709551615 becomes -1,
    // which a low of -5 would let through. Values above the int maximum are therefore replaced by
    // high + 1, computed as long long so that it cannot overflow, and fail the range check.
    if (it->is_number_unsigned() && it->get<unsigned long long>() > 0x7fffffffULL)
        value = high + 1LL;
    if (value < low || value > high) return "Field '" + name + "' must be between " + range;
    *out = static_cast<int>(value);
    return "";
}

bool looks_like_email(const std::string& text) {
    auto at = text.find('@');
    return at != std::string::npos && at > 0 && at + 1 < text.size() &&
           text.find('@', at + 1) == std::string::npos &&
           text.find_first_of(" \t\r\n") == std::string::npos;
}
