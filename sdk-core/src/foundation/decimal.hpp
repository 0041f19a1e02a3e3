// Shortest round-trip decimal text of a double.
#pragma once

#include <string>

namespace sdk_core::foundation {

// The shortest digits that read back as a finite, non-negative value, and
// the decimal exponent of the first one: value = d1.d2d3... * 10^exponent.
struct ShortestDigits {
    std::string digits;  // no leading zeros, except "0" for zero
    int exponent = 0;
};
ShortestDigits shortest_digits(double magnitude);

// Appends the digits in positional form, never with an exponent: "6460",
// "64.5", "0.001"; a whole value gets ".0" only when `whole_gets_fraction`.
void append_positional(std::string& out, const ShortestDigits& d, bool whole_gets_fraction);

// The shortest positional text of a value: a leading '-' when the sign bit
// is set (also for -0), "NaN", "inf" and "-inf" for the non-finite ones,
// no fraction when the value is whole (6460.0 -> "6460").
std::string decimal_text(double value);
void append_decimal_text(std::string& out, double value);

}  // namespace sdk_core::foundation
