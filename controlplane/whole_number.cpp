#include "controlplane/whole_number.h"

#include <charconv>

WholeNumber whole_number(std::int64_t n) {
    // Negating in unsigned arithmetic keeps -(2^63) exact.
    const auto magnitude = static_cast<std::uint64_t>(n);
    return n < 0 ? WholeNumber{true, 0 - magnitude} : WholeNumber{false, magnitude};
}

std::string decimal(WholeNumber n) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, n.magnitude);
    const std::string text(digits, written.ptr);
    return n.negative && n.magnitude != 0 ? "-" + text : text;
}
