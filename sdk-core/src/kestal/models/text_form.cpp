#include "kestal/models/text_form.hpp"

#include <cmath>
#include <string>

#include "foundation/decimal.hpp"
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
    if (!std::isfinite(value)) return foundation::append_decimal_text(out, value);  // "NaN", "inf", "-inf"
    if (std::signbit(value)) out.push_back('-');
    const double magnitude = std::fabs(value);
    const foundation::ShortestDigits d = foundation::shortest_digits(magnitude);
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        out.push_back(d.digits[0]);
        if (d.digits.size() > 1) {
            out.push_back('.');
            out.append(d.digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(d.exponent));
        return;
    }
    foundation::append_positional(out, d, true);
}

void append_real_plain(std::string& out, double value) { foundation::append_decimal_text(out, value); }

}  // namespace sdk_core::kestal::models::text_form
