#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One request to the service, checked: an up carries a tunnel name and configuration text that
// the client's own rules accept, a down and a state a tunnel name, a block the control planes'
// addresses (IP literals, MAX_PLANES at the most), a list, an unblock and an install nothing.
struct Request {
    enum class Op { Up, Down, List, State, Block, Unblock, Install };
    Op op = Op::List;
    std::string name;
    std::string config;
    std::vector<std::string> planes;
};

inline constexpr size_t MAX_PLANES = 16;

// The request in line, or the short text that refuses it.
std::variant<Request, std::string> parse_request(std::string_view line);
