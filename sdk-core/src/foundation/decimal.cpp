/*
 * Turns a double into its shortest round-trip decimal digits and writes them in positional form,
 * never with an exponent. `shortest_digits` splits the scientific text of `std::to_chars` into
 * bare digits and a decimal exponent; `append_positional` places the decimal point from that
 * exponent; `append_decimal_text` handles sign and non-finite values before handing the magnitude
 * to both.
 */
#include "foundation/decimal.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace sdk_core::foundation {

ShortestDigits shortest_digits(double magnitude) {
    // Scientific form, "d.ddde±x", has the shortest round-trip digits.
    char buf[64];
    // With no precision given, scientific `to_chars` yields the shortest digits that read back
    // exactly, e.g. 6460.0 gives "6.46e+03".
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = text.find('e');
    ShortestDigits d;
    for (char ch : text.substr(0, e)) {
        if (ch != '.') d.digits.push_back(ch);
    }
    // The exponent text may carry '+' or '-'; `from_chars` takes a leading '-' but not '+', so the
    // '+' is stripped first.
    auto exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), d.exponent);
    return d;
}

void append_positional(std::string& out, const ShortestDigits& d, bool whole_gets_fraction) {
    const auto n = d.digits.size();
    if (d.exponent >= 0) {
        // For 6460 (digits "646", exponent 3) the whole part is 4 digits long, so one '0' pads it
        // to "6460"; for 64.5 ("645", exponent 1) the point goes after 2 digits, giving "64.5".
        const auto int_len = static_cast<std::size_t>(d.exponent) + 1;
        if (n <= int_len) {
            out.append(d.digits);
            out.append(int_len - n, '0');
            if (whole_gets_fraction) out.append(".0");
        } else {
            out.append(d.digits, 0, int_len);
            out.push_back('.');
            out.append(d.digits, int_len);
        }
    } else {
        // For 0.001 (digits "1", exponent -3) two zeros follow "0.", giving "0.001".
        out.append("0.");
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out.append(d.digits);
    }
}

void append_decimal_text(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
    } else if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
    } else {
        if (std::signbit(value)) out.push_back('-');
        append_positional(out, shortest_digits(std::fabs(value)), false);
    }
}

std::string decimal_text(double value) {
    std::string out;
    append_decimal_text(out, value);
    return out;
}

}  // namespace sdk_core::foundation
