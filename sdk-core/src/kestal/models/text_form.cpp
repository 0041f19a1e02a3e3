#include "kestal/models/text_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

#include "foundation/text.hpp"

namespace sdk_core::kestal::models::text_form {

namespace {

// The code point at `pos`; an ill-formed sequence reads as U+FFFD and
// advances by one byte only, so each of its bytes shows as one U+FFFD (unlike
// foundation::utf8_lossy, which replaces the whole ill-formed prefix once).
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const foundation::Utf8Step step = foundation::decode_utf8(s, pos);
    pos += step.valid ? step.length : 1;
    return step.code_point;
}

// Control, format, separator and non-characters are not printable; so are
// private-use code points. Letters, marks, digits, punctuation, symbols and
// the blank are, in every script.
bool printable(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    switch (cp) {
        case 0x00AD: case 0x061C: case 0x180E: case 0x2028: case 0x2029: case 0xFEFF:
            return false;
        default:
            break;
    }
    if (cp >= 0x200B && cp <= 0x200F) return false;
    if (cp >= 0x202A && cp <= 0x202E) return false;
    if (cp >= 0x2060 && cp <= 0x206F) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;
    if (cp >= 0xFFF0 && cp <= 0xFFFB) return false;
    if ((cp & 0xFFFE) == 0xFFFE) return false;
    if (cp >= 0xE0000) return false;
    return true;
}

// Shortest round-trip decimal digits of a finite, non-negative value and the
// decimal exponent of the first digit: value = 0.d1d2... * 10^(exp + 1).
struct Digits {
    std::string digits;
    int exp;
};

Digits shortest_digits(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = text.find('e');
    Digits d;
    for (char ch : text.substr(0, e)) {
        if (ch != '.') d.digits.push_back(ch);
    }
    d.exp = std::atoi(std::string(text.substr(e + 1)).c_str());
    return d;
}

// Plain decimal of the digits, with or without a forced fractional part.
void append_plain(std::string& out, const Digits& d, bool force_fraction) {
    const int n = static_cast<int>(d.digits.size());
    if (d.exp >= 0) {
        const int int_len = d.exp + 1;
        if (n <= int_len) {
            out.append(d.digits);
            out.append(static_cast<std::size_t>(int_len - n), '0');
            if (force_fraction) out.append(".0");
        } else {
            out.append(d.digits, 0, static_cast<std::size_t>(int_len));
            out.push_back('.');
            out.append(d.digits, static_cast<std::size_t>(int_len));
        }
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-d.exp - 1), '0');
        out.append(d.digits);
    }
}

bool append_non_finite(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
        return true;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return true;
    }
    return false;
}

}  // namespace

void append_indent(std::string& out, int indent) {
    if (indent > 0) out.append(static_cast<std::size_t>(indent), ' ');
}

void append_quoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = next_code_point(text, pos);
        switch (cp) {
            case U'"': out.append("\\\""); continue;
            case U'\\': out.append("\\\\"); continue;
            case U'\t': out.append("\\t"); continue;
            case U'\r': out.append("\\r"); continue;
            case U'\n': out.append("\\n"); continue;
            case U'\0': out.append("\\0"); continue;
            default: break;
        }
        if (printable(cp)) {
            foundation::append_utf8(out, cp);
        } else {
            foundation::append_unicode_escape(out, static_cast<std::uint32_t>(cp));
        }
    }
    out.push_back('"');
}

void append_real(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    if (std::signbit(value)) out.push_back('-');
    const double magnitude = std::fabs(value);
    const Digits d = shortest_digits(magnitude);
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        out.push_back(d.digits[0]);
        if (d.digits.size() > 1) {
            out.push_back('.');
            out.append(d.digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(d.exp));
        return;
    }
    append_plain(out, d, true);
}

void append_real_plain(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    if (std::signbit(value)) out.push_back('-');
    append_plain(out, shortest_digits(std::fabs(value)), false);
}

}  // namespace sdk_core::kestal::models::text_form
