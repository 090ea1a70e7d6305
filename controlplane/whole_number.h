#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A whole number as JSON carries it: from -(2^63) up to 2^64 - 1, so an unsigned 64-bit count
// keeps its value.
struct WholeNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;

    bool operator==(const WholeNumber&) const = default;
};

WholeNumber whole_number(std::int64_t n);
// A number with a fraction cut towards zero; nothing when it is not finite or out of range.
std::optional<WholeNumber> whole_number_cut(double n);

// Plain decimal digits, "-" before a negative number; the same in every locale.
std::string decimal(WholeNumber n);
