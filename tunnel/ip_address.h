#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// IP addresses and prefixes as WireGuard's configuration text writes them, read strictly: IPv4
// as four decimal parts without leading zeros, IPv6 in its colon form (with "::" and a dotted
// tail), a prefix as an address with an optional "/length".
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

    // The canonical text: dotted for IPv4, lower-case hex groups with the longest run of zeros
    // as "::" for IPv6.
    std::string text() const;
    bool operator==(const IpAddress&) const = default;
};

struct IpPrefix {
    IpAddress address;
    int length = 0;  // the whole address when no length was written

    // The part of its family's address space that the prefix covers, from 0 to 1.
    double share() const;
    std::string text() const;
};

std::optional<IpAddress> parse_ip_address(std::string_view text);
std::optional<IpPrefix> parse_ip_prefix(std::string_view text);

// A host name of labels of letters, digits and inner hyphens, each 1 to 63 characters, 253 at
// the most in all, without a final dot.
bool is_host_name(std::string_view text);

// The part of the family's address space (IPv6 when v6, else IPv4) that the prefixes cover
// together, from 0 to 1; a prefix inside another counts once.
double routed_share(const std::vector<IpPrefix>& prefixes, bool v6);
