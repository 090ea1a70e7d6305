/*
 * Reads IPv4 and IPv6 addresses and prefixes strictly, writes them back as text and works out what
 * part of an address space a set of prefixes covers. parse_ip_prefix cuts off the length and hands
 * the rest to parse_ip_address, which picks the IPv6 reader when the text has a colon and the IPv4
 * reader otherwise. Both readers fill the address bytes in network order, and the text and the
 * prefix comparison work from those bytes. Malformed input gives nullopt or false, and no state is
 * kept between calls.
 */
#include "tunnel/ip_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

// Empty text counts as no match, so callers need no check of their own. The cast matters: the
// <cctype> functions are undefined for a negative char.
bool all_of(std::string_view text, int (*kind)(int)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [kind](char c) {
        return kind(static_cast<unsigned char>(c)) != 0;
    });
}

// A decimal number without sign or leading zeros, at most max.
std::optional<unsigned> decimal(std::string_view text, unsigned max) {
    // At most five digits fit into unsigned, so from_chars cannot overflow and its result needs no
    // check.
    if (!all_of(text, isdigit) || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > max) return std::nullopt;
    return value;
}

// Keeps empty parts: "1..2" gives three parts and empty text gives one empty part. The callers
// rely on this to refuse doubled, leading and trailing separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// On failure out may already hold the first parts, so a caller must drop it then.
bool read_v4(std::string_view text, std::uint8_t* out) {
    const auto parts = split(text, '.');
    if (parts.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        const auto part = decimal(parts[i], 255);
        if (!part) return false;
        out[i] = static_cast<std::uint8_t>(*part);
    }
    return true;
}

// The groups of one side of "::" into out, as 16-bit values; false when one is not 1 to 4 hex
// digits. A dotted IPv4 tail counts as two groups.
bool read_groups(std::string_view side, bool may_end_in_v4, std::vector<unsigned>& out) {
    // An empty side is valid because "::" may stand at either end of the address.
    if (side.empty()) return true;
    const auto groups = split(side, ':');
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::string_view group = groups[i];
        if (may_end_in_v4 && i + 1 == groups.size() && group.find('.') != std::string_view::npos) {
            std::uint8_t v4[4];
            if (!read_v4(group, v4)) return false;
            out.push_back(v4[0] << 8 | v4[1]);
            out.push_back(v4[2] << 8 | v4[3]);
            return true;
        }
        if (group.size() > 4 || !all_of(group, isxdigit)) return false;
        unsigned value = 0;
        std::from_chars(group.data(), group.data() + group.size(), value, 16);
        out.push_back(value);
    }
    return true;
}

bool read_v6(std::string_view text, std::uint8_t* out) {
    const size_t gap = text.find("::");
    std::vector<unsigned> head, tail;
    if (gap == std::string_view::npos) {
        if (!read_groups(text, true, head) || head.size() != 8) return false;
    } else {
        // Searching from gap + 1 also refuses ":::", where the second match overlaps the first.
        if (text.find("::", gap + 1) != std::string_view::npos) return false;
        // At most seven written groups are allowed, so "::" stands for at least one zero group.
        if (!read_groups(text.substr(0, gap), false, head) ||
            !read_groups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 7)
            return false;
        // Pads the head with the zeros that "::" stands for. With "fe80::1" the head grows from
        // one group to seven, and the tail's single group makes eight.
        head.resize(8 - tail.size(), 0);
        head.insert(head.end(), tail.begin(), tail.end());
    }
    for (size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xff);
    }
    return true;
}

// Finds the longest run of zero groups, then writes the groups with that run as "::". For
// 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5, which gives "2001:db8::1".
std::string v6_text(const std::array<std::uint8_t, 16>& bytes) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
    int best = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // A single zero group is written as "0", and the strict comparison keeps the first of two
        // equally long runs.
        if (j - i > best_length && j - i > 1) best = i, best_length = j - i;
        i = j == i ? i + 1 : j;
    }
    std::string text;
    char hex[8];
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            text += "::";
            // Stops on the last group of the run, as the loop's own increment steps past it.
            i += best_length - 1;
            continue;
        }
        // No colon is added after "::", which already ends in one.
        if (!text.empty() && text.back() != ':') text += ':';
        const auto end = std::to_chars(hex, hex + sizeof hex, groups[i], 16).ptr;
        text.append(hex, end);
    }
    return text;
}

// True when outer holds inner: as long or shorter, and the same in its first bits.
bool holds(const IpPrefix& outer, const IpPrefix& inner) {
    if (outer.length > inner.length) return false;
    const int whole = outer.length / 8;
    const auto& a = outer.address.bytes;
    const auto& b = inner.address.bytes;
    if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
    const int rest = outer.length % 8;
    // Returning here also keeps a full-length IPv6 prefix from reading a[16], past the end of the
    // array.
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::string IpAddress::text() const {
    if (v6) return v6_text(bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

double IpPrefix::share() const {
    // Each further bit halves the share: /0 gives 1, /1 gives 0.5 and /8 gives 1/256.
    return std::ldexp(1.0, -length);
}

std::string IpPrefix::text() const {
    return address.text() + "/" + std::to_string(length);
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    IpAddress address;
    address.v6 = text.find(':') != std::string_view::npos;
    const bool read =
        address.v6 ? read_v6(text, address.bytes.data()) : read_v4(text, address.bytes.data());
    if (!read) return std::nullopt;
    return address;
}

std::optional<IpPrefix> parse_ip_prefix(std::string_view text) {
    const size_t slash = text.find('/');
    const auto address = parse_ip_address(text.substr(0, slash));
    if (!address) return std::nullopt;
    const unsigned bits = address->v6 ? 128 : 32;
    if (slash == std::string_view::npos) return IpPrefix{*address, static_cast<int>(bits)};
    const auto length = decimal(text.substr(slash + 1), bits);
    if (!length) return std::nullopt;
    return IpPrefix{*address, static_cast<int>(*length)};
}

bool is_host_name(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    for (const std::string_view label : split(text, '.')) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        const bool fine = std::all_of(label.begin(), label.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
        });
        if (!fine) return false;
    }
    return true;
}

double routed_share(const std::vector<IpPrefix>& prefixes, bool v6) {
    // Two prefixes are either apart or one holds the other, so the outermost ones add up.
    double share = 0;
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const IpPrefix& p = prefixes[i];
        if (p.address.v6 != v6) continue;
        bool inside = false;
        for (size_t j = 0; j < prefixes.size() && !inside; ++j) {
            const IpPrefix& q = prefixes[j];
            inside = j != i && q.address.v6 == v6 && holds(q, p) && (q.length < p.length || j < i);
        }
        if (!inside) share += p.share();
    }
    return share;
}
