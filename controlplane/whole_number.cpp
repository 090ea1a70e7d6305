/*
 * Converts integers and doubles to sign and magnitude, and writes them as decimal text.
 */
#include "controlplane/whole_number.h"

#include <charconv>
#include <cmath>

WholeNumber whole_number(std::int64_t n) {
    // Negating in unsigned arithmetic keeps -(2^63) exact.
    const auto magnitude = static_cast<std::uint64_t>(n);
    return n < 0 ? WholeNumber{true, 0 - magnitude} : WholeNumber{false, magnitude};
}

std::optional<WholeNumber> whole_number_cut(double n) {
    const double cut = std::trunc(n);
    // The bound is 2^64, the first double too large for uint64_t; casting it would be undefined
    // behaviour.
    if (!std::isfinite(cut) || std::fabs(cut) >= 18446744073709551616.0) return std::nullopt;
    return WholeNumber{cut < 0, static_cast<std::uint64_t>(std::fabs(cut))};
}

std::string decimal(WholeNumber n) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, n.magnitude);
    const std::string text(digits, written.ptr);
    // A zero flagged negative is written "0", not "-0".
    return n.negative && n.magnitude != 0 ? "-" + text : text;
}
