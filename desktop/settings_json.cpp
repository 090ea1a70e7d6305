/*
 * Turns settings text into an ordered JSON value and back while keeping the digits of integers
 * beyond 64 bits. Parsing checks the nesting depth first, then lets the library's SAX parser drive
 * a reader that builds the tree through a stack of open containers. Writing walks that tree
 * recursively. The two directions meet in one convention, a binary value tagged with
 * BIG_INTEGER_SUBTYPE, which the reader creates and scalar_text prints as bare digits.
 */
#include "desktop/settings_json.h"

#include <algorithm>
#include <vector>

#include "base/bounded_json.h"

using nlohmann::ordered_json;

namespace {

// "-12" passes because the sign is skipped and "12" is all digits. "1.5" and "1e3" fail on '.' and
// 'e', and "" or "-" fail for want of a digit.
bool is_integer_literal(const std::string& text) {
    const auto digits = text.begin() + (text.rfind('-', 0) == 0 ? 1 : 0);
    return digits != text.end() &&
           std::all_of(digits, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ordered_json big_integer(const std::string& digits) {
    return ordered_json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()),
                                BIG_INTEGER_SUBTYPE);
}

// The result points into value, so it is valid only while value lives unchanged.
const ordered_json::binary_t* big_integer_digits(const ordered_json& value) {
    if (!value.is_binary()) return nullptr;
    const auto& bytes = value.get_binary();
    return bytes.has_subtype() && bytes.subtype() == BIG_INTEGER_SUBTYPE ? &bytes : nullptr;
}

// Builds the value as the library's own reader does, except that an integer too large for 64
// bits, which the library reads as a floating-point number, keeps its literal digits.
class DigitKeepingReader : public nlohmann::json_sax<ordered_json> {
  public:
    ordered_json root;

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    // The parser also comes here for integers outside the 64-bit ranges. 18446744073709551615
    // still arrives through number_unsigned, but 18446744073709551616 comes here, and its 20
    // digits are kept instead of a rounded double.
    bool number_float(number_float_t value, const string_t& literal) override {
        return is_integer_literal(literal) ? put(big_integer(literal)) : put(value);
    }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(ordered_json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(ordered_json::object()); }
    // The name waits here for the value that follows. A nested container is placed under it before
    // its own keys overwrite it.
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(ordered_json::array()); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse fail, so the partly built root is never handed out.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Adds a value to the innermost open container (or makes it the root) and returns where it
    // now lives. A container on the stack never moves: values are only added to the innermost.
    ordered_json* place(ordered_json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        ordered_json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated name finds its existing slot: {"a":1,"b":2,"a":3} keeps a first, now with the
        // value 3.
        ordered_json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(ordered_json value) {
        place(std::move(value));
        return true;
    }
    bool open(ordered_json container) {
        // The stack needs the address inside the tree, not that of the parameter, which is gone
        // after this call.
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<ordered_json*> open_;
    std::string key_;
};

std::string scalar_text(const ordered_json& value) {
    if (const auto* digits = big_integer_digits(value))
        return std::string(digits->begin(), digits->end());
    // Bytes that are not valid UTF-8 become a replacement character; the default handler would
    // throw.
    return value.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
}

void write_value(const ordered_json& value, int depth, std::string& out) {
    const bool object = value.is_object();
    // Empty containers go the scalar way too, which prints them as [] or {} on one line.
    if ((!object && !value.is_array()) || value.empty()) {
        out += scalar_text(value);
        return;
    }
    // At depth 0 members get two spaces and the closing bracket none; at depth 1 it is four and
    // two.
    const std::string indent(static_cast<std::size_t>(2 * (depth + 1)), ' ');
    out += object ? "{\n" : "[\n";
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out += ",\n";
        out += indent;
        if (object) out += scalar_text(ordered_json(it.key())) + ": ";
        write_value(*it, depth + 1, out);
    }
    out += '\n' + std::string(static_cast<std::size_t>(2 * depth), ' ') + (object ? '}' : ']');
}

}  // namespace

std::optional<ordered_json> parse_settings_json(const std::string& text) {
    // For a parsed value this bound also limits how deep write_value recurses later.
    if (!json_depth_within(text)) return std::nullopt;
    DigitKeepingReader reader;
    if (!ordered_json::sax_parse(text, &reader)) return std::nullopt;
    // root is a member, so without the move the whole tree would be copied.
    return std::move(reader.root);
}

std::string settings_json_text(const ordered_json& value) {
    std::string out;
    write_value(value, 0, out);
    return out;
}
