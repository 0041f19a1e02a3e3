// UTF-8 text: decoding one sequence, validity, lossy conversion, encoding a
// code point, counting characters and the "\u{hex}" escape of debug texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sdk_core::foundation {

// One decoding step at a byte position.
struct Utf8Step {
    char32_t code_point = 0;  // U+FFFD when the sequence is ill-formed
    // Bytes taken: the whole sequence when it is well-formed; otherwise its
    // longest prefix that could still have begun a well-formed sequence (at
    // least one byte), which a lossy decoder replaces with one U+FFFD.
    std::size_t length = 0;
    bool valid = false;
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the sequence starting at `pos` (< text.size()). Overlong forms,
// surrogates and code points past U+10FFFF are ill-formed.
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with each ill-formed sequence (a maximal prefix as above) replaced
// by one U+FFFD; well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The first `count` characters (not bytes) of a text: every byte that is not
// a continuation byte starts a character, so nothing is validated.
std::string_view first_chars(std::string_view text, std::size_t count);

// Appends "\u{hex}", lower-case digits without leading zeros.
void append_unicode_escape(std::string& out, std::uint32_t code_point);

}  // namespace sdk_core::foundation
