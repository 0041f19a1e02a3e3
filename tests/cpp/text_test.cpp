// The shared UTF-8 helpers: decoding steps, validity, lossy conversion,
// encoding, character counting and the "\u{hex}" escape.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text.hpp"

namespace {

namespace f = sdk_core::foundation;

// The UTF-8 bytes of U+FFFD, which lossy conversion writes in place of each ill-formed stretch.
const std::string kFFFD = "\xEF\xBF\xBD";

// One input with its expected validity and lossy result; `what` labels the row in failure
// messages.
struct Row {
    std::string_view what;
    std::string input;
    bool valid;
    std::string lossy;
};

// A maximal prefix is the longest run that could still begin a valid sequence. For "\xE5\xA7" then
// "A", E5 A7 is a possible start cut short by 'A', so one replacement comes before A. C0 can never
// start a sequence, so "\xC0\xAF" gives one replacement per byte.
TEST(Utf8, ValidityAndLossyConversionReplaceEachMaximalIllFormedPrefixOnce) {
    const std::vector<Row> rows = {
        {"empty", "", true, ""},
        {"ascii", "abc", true, "abc"},
        {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true,
         "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"stray continuation", "a\x80" "b", false, "a" + kFFFD + "b"},
        {"overlong two-byte lead", "\xC0\xAF", false, kFFFD + kFFFD},
        {"overlong three-byte form", "\xE0\x80\xAF", false, kFFFD + kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD},
        {"lead F5", "\xF5\x80", false, kFFFD + kFFFD},
        {"truncated three-byte sequence then ascii", "\xE5\xA7" "A", false, kFFFD + "A"},
        {"truncated four-byte sequence at the end", "x\xF0\x9F\x98", false, "x" + kFFFD},
        {"lead followed by a lead", "\xC3\xC3\xA9", false, kFFFD + "\xC3\xA9"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(f::is_valid_utf8(r.input), r.valid) << r.what;
        EXPECT_EQ(f::utf8_lossy(r.input), r.lossy) << r.what;
    }
}

// decode_utf8 reads one step at the given offset. On failure it yields U+FFFD, valid false, and
// the number of bytes to skip: 2 for "\xE4\xB8", which stays a possible prefix, but 1 for "\xE4A",
// because 'A' is no continuation byte.
TEST(Utf8, DecodeGivesTheCodePointOrTheLengthToSkip) {
    struct Step {
        std::string input;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    const std::vector<Step> rows = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"\xE4\xB8\xAD", 0x4E2D, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xE4\xB8", 0xFFFD, 2, false},
        {"\xE4" "A", 0xFFFD, 1, false},
        {"\xFF", 0xFFFD, 1, false},
    };
    for (const auto& r : rows) {
        const auto step = f::decode_utf8(r.input, 0);
        EXPECT_EQ(step.code_point, r.code_point) << r.input;
        EXPECT_EQ(step.length, r.length) << r.input;
        EXPECT_EQ(step.valid, r.valid) << r.input;
    }
}

// The values sit on each encoded-length boundary (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000) and at
// the highest code point, so each length is encoded and then decoded back in one step spanning the
// whole output.
TEST(Utf8, EncodingRoundTripsThroughDecoding) {
    for (const char32_t cp : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                              char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string text;
        f::append_utf8(text, cp);
        const auto step = f::decode_utf8(text, 0);
        EXPECT_TRUE(step.valid) << static_cast<std::uint32_t>(cp);
        EXPECT_EQ(step.code_point, cp);
        EXPECT_EQ(step.length, text.size());
    }
}

TEST(Utf8, FirstCharsCountsCharactersNotBytes) {
    // Byte lengths per character: a is 1, é is 2, 中 is 3 and b is 1, so two characters are three
    // bytes and three characters are six.
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD" "b";
    EXPECT_EQ(f::first_chars(text, 0), "");
    EXPECT_EQ(f::first_chars(text, 2), "a\xC3\xA9");
    EXPECT_EQ(f::first_chars(text, 3), "a\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(f::first_chars(text, 4), text);
    EXPECT_EQ(f::first_chars(text, 99), text);
}

TEST(Utf8, UnicodeEscapeIsLowerCaseHexWithoutPadding) {
    std::string out;
    f::append_unicode_escape(out, 0x1);
    f::append_unicode_escape(out, 0x7F);
    f::append_unicode_escape(out, 0xE0001);
    EXPECT_EQ(out, "\\u{1}\\u{7f}\\u{e0001}");
}

}  // namespace
