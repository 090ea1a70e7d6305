/*
 * Writes a sign-in as compact JSON and reads it back under strict checks. Reading gives a whole
 * sign-in or nothing: one missing or unfit field rejects the text.
 */
#include "desktop/remembered_sign_in.h"

#include <algorithm>

#include "base/bounded_json.h"

namespace {

constexpr std::size_t MOST_TEXT = 64 * 1024;

std::optional<std::string> plain_text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes of non-ASCII UTF-8 letters would be negative where char is
        // signed and count as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (text.empty() || control) return std::nullopt;
    return text;
}

}  // namespace

std::string remembered_sign_in_text(const RememberedSignIn& sign_in) {
    // Invalid UTF-8 is written as replacement characters; the default handler would throw.
    return nlohmann::json{{"user", sign_in.user}, {"token", sign_in.token}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RememberedSignIn> read_remembered_sign_in(std::string_view text) {
    // Checked before parsing, so oversized text costs no parsing work.
    if (text.size() > MOST_TEXT) return std::nullopt;
    const auto json = parse_bounded_json(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto user = plain_text(*json, "user");
    auto token = plain_text(*json, "token");
    if (!user || !token) return std::nullopt;
    return RememberedSignIn{std::move(*user), std::move(*token)};
}
