#pragma once

#include <optional>
#include <string>

// What a kolra:// link on the command line asks for.
struct ProtocolLink {
    enum class Kind { Connect, Disconnect, Other };
    Kind kind = Kind::Other;
    std::string log_text;              // the link cut before its first "?"
    std::optional<std::string> token;  // connect links only: the first non-empty token value
};

ProtocolLink parse_protocol_link(const std::string& link);

// Decodes a query as form parameters ("&"-separated name=value pairs, percent-decoded, "+" read
// as a blank) and returns the first non-empty value of name.
std::optional<std::string> first_form_value(const std::string& query, const std::string& name);
