/*
 * Hand-written UTF-8 handling: decode_utf8 reads one sequence with narrowed second-byte ranges.
 * is_valid_utf8 and utf8_lossy step through a text by the length it returns. append_utf8 encodes
 * one code point, first_chars counts characters by lead bytes alone, and the escape is formatted
 * with fmt.
 */
#include "foundation/text.hpp"

#include <iterator>

#include <fmt/format.h>

namespace sdk_core::foundation {

// Requires pos < text.size(): byte(pos) reads without a bounds check.
Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t len = 0;
    char32_t cp = 0;
    // Only the second byte gets the narrowed range; third and fourth bytes are always checked
    // against 0x80..0xBF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // no overlong forms
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;  // no overlong forms
        if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return {kReplacementCharacter, 1, false};
    }

    std::size_t taken = 1;
    // Stops at the first byte out of range or at the end of the text. "\xE0\x80" breaks at taken
    // 1, since 0x80 < 0xA0, and gives length 1. A trailing "\xE2\x82" gives length 2, so both
    // bytes become one U+FFFD.
    for (; taken < len && pos + taken < text.size(); ++taken) {
        const unsigned char b = byte(pos + taken);
        if (b < (taken == 1 ? lo : 0x80) || b > (taken == 1 ? hi : 0xBF)) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (taken == len) return {cp, len, true};
    return {kReplacementCharacter, taken, false};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decode_utf8(text, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decode_utf8(text, pos);
        if (step.valid) out.append(text.substr(pos, step.length));
        else out.append("\xEF\xBF\xBD");
        pos += step.length;
    }
    return out;
}

// The branch is chosen by the magnitude of cp. U+20AC is below 0x10000, so it takes three bytes:
// E2, 82, AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lead byte is counted only after its comparison. Take "aéb" with count 2: 'a' and 0xC3
        // bring chars to 2, 0xA9 is skipped, and 'b' matches, so the result is substr(0, 3) =
        // "aé". With count 0 the result is empty unless the text has no lead byte at all.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == count) return text.substr(0, i);
    }
    return text;
}

void append_unicode_escape(std::string& out, std::uint32_t code_point) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code_point);
}

}  // namespace sdk_core::foundation
