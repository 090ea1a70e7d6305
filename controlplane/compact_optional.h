#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "controlplane/whole_number.h"

// Optional record members in the room of their value alone, read like the std::optional they
// stand for: a list of ten thousand records is a quarter smaller for them.

// A number, or its absence held as NaN: JSON carries no NaN, so no number read is lost.
class CompactNumber {
  public:
    CompactNumber() = default;
    CompactNumber(double value) : value_(value) {}
    CompactNumber(std::optional<double> value) : value_(value.value_or(ABSENT)) {}

    bool has_value() const { return !std::isnan(value_); }
    explicit operator bool() const { return has_value(); }
    double operator*() const { return value_; }
    double value_or(double fallback) const { return has_value() ? value_ : fallback; }
    operator std::optional<double>() const {
        return has_value() ? std::optional<double>(value_) : std::nullopt;
    }

    friend bool operator==(const CompactNumber& a, const CompactNumber& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }

  private:
    static constexpr double ABSENT = std::numeric_limits<double>::quiet_NaN();
    double value_ = ABSENT;
};

// A whole number, or its absence, in the magnitude and one byte for its sign.
class CompactWhole {
  public:
    CompactWhole() = default;
    CompactWhole(WholeNumber value)
        : magnitude_(value.magnitude), state_(value.negative ? NEGATIVE : NOT_NEGATIVE) {}
    CompactWhole(std::optional<WholeNumber> value) {
        if (value) *this = *value;
    }

    bool has_value() const { return state_ != ABSENT; }
    explicit operator bool() const { return has_value(); }
    WholeNumber operator*() const { return {state_ == NEGATIVE, magnitude_}; }
    WholeNumber value_or(WholeNumber fallback) const { return has_value() ? **this : fallback; }
    operator std::optional<WholeNumber>() const {
        return has_value() ? std::optional<WholeNumber>(**this) : std::nullopt;
    }

    friend bool operator==(const CompactWhole& a, const CompactWhole& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }

  private:
    enum State : std::uint8_t { ABSENT, NOT_NEGATIVE, NEGATIVE };
    std::uint64_t magnitude_ = 0;
    State state_ = ABSENT;
};
