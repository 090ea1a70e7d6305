#pragma once

#include <string>
#include <string_view>
#include <variant>

// One request to the service, checked: an up carries a tunnel name and configuration text that
// the client's own rules accept, a down a tunnel name, a list nothing.
struct Request {
    enum class Op { Up, Down, List };
    Op op = Op::List;
    std::string name;
    std::string config;
};

// The request in line, or the short text that refuses it.
std::variant<Request, std::string> parse_request(std::string_view line);
