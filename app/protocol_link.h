#pragma once

#include <optional>
#include <string>

// What a kolra:// link asks for. Only "kolra://connect" and "kolra://disconnect", each alone or
// with a query after "?", are links the client follows; anything else is Other.
struct ProtocolLink {
    enum class Kind { Connect, Disconnect, Other };
    Kind kind = Kind::Other;
    std::string log_text;              // the link cut before its first "?", "#" or "&"
    std::optional<std::string> token;  // connect links only: the first non-empty token value
};

ProtocolLink parse_protocol_link(const std::string& link);

// Decodes a query as form parameters ("&"-separated name=value pairs, percent-decoded, "+" read
// as a blank) and returns the first non-empty value of name.
std::optional<std::string> first_form_value(const std::string& query, const std::string& name);

// Overwrites every "kolra://" argument in the process's own argument memory with NUL bytes, so
// a token it carries no longer shows in the process list. argv[0] is left alone. Call it once
// the arguments have been copied.
void wipe_protocol_links(int argc, char** argv);
