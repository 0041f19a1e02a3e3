/*
 * Checks the text rendering of records described by TextForm specializations. Each specialization
 * gives a display name, an OptionalStyle and a fields function that calls a visitor once per
 * member with its name and value, and multi_line and single_line render a record by walking those
 * calls in order. The real-number and quoting helpers are tested alone first. Whole records then
 * show how nested records, lists and optionals combine. In Bare style a present optional prints as
 * its value and an absent one as None, while Wrapped style puts a present value inside a Some( ...
 * ) block.
 */
#include "kestal/models/text_form.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tf = sdk_core::kestal::models::text_form;
using sdk_core::kestal::models::BSAction;

namespace {

// Nested in the other records directly, as an optional and inside vectors, so each container shape
// is rendered around the same small record.
struct Leg {
    std::string symbol;
    std::optional<double> price;
};

// Holds one member of each kind the renderer handles: an enum, integers, a double, a bool,
// optionals of scalars, text and records, a vector and an optional vector.
struct Bare {
    BSAction side;
    std::int64_t quantity;
    double ratio;
    bool flag;
    std::optional<bool> maybe;
    std::optional<double> limit;
    std::optional<std::string> note;
    std::optional<Leg> leg;
    std::vector<Leg> legs;
    std::optional<std::vector<Leg>> more;
};

// Carries the same optional kinds as Bare under the Wrapped style, plus a plain integer that
// renders the same in both styles.
struct Wrapped {
    std::optional<std::string> date;
    std::optional<double> price;
    std::optional<Leg> leg;
    std::int32_t count;
};

}  // namespace

// The name is printed before the opening brace, and the order of the field calls is the order the
// members appear in the output.
template <> struct tf::TextForm<Leg> {
    static constexpr std::string_view name = "Leg";
    static constexpr OptionalStyle optional_style = OptionalStyle::Bare;
    // The visitor is taken by forwarding reference and called once per member, so one fields
    // function serves every renderer that walks the record.
    template <class V> static void fields(const Leg& r, V&& field) {
        field("symbol", r.symbol);
        field("price", r.price);
    }
};

template <> struct tf::TextForm<Bare> {
    static constexpr std::string_view name = "Bare";
    static constexpr OptionalStyle optional_style = OptionalStyle::Bare;
    // All ten members are listed, so the expected outputs below show every one of them, in this
    // order.
    template <class V> static void fields(const Bare& r, V&& field) {
        field("side", r.side);
        field("quantity", r.quantity);
        field("ratio", r.ratio);
        field("flag", r.flag);
        field("maybe", r.maybe);
        field("limit", r.limit);
        field("note", r.note);
        field("leg", r.leg);
        field("legs", r.legs);
        field("more", r.more);
    }
};

template <> struct tf::TextForm<Wrapped> {
    static constexpr std::string_view name = "Wrapped";
    static constexpr OptionalStyle optional_style = OptionalStyle::Wrapped;
    // The nested Leg keeps its own Bare style inside this Wrapped record, so its absent price
    // still prints as None.
    template <class V> static void fields(const Wrapped& r, V&& field) {
        field("date", r.date);
        field("price", r.price);
        field("leg", r.leg);
        field("count", r.count);
    }
};

TEST(TextFormTest, RealNumbersInBothStyles) {
    struct Case {
        double value;
        const char* real;   // non-optional field
        const char* plain;  // optional field, bare style
    };
    // The rows sit around the switch points: 0.0001 against 0.00001 on the small side and 1e15
    // against 1e16 on the large side. The last three rows show that infinities and NaN come out
    // the same in both formats.
    const Case cases[] = {
        {580.0, "580.0", "580"},
        {66.0, "66.0", "66"},
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {0.1, "0.1", "0.1"},
        {-12.5, "-12.5", "-12.5"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1e-5", "0.00001"},
        {0.000015, "1.5e-5", "0.000015"},
        {-0.00001, "-1e-5", "-0.00001"},
        {1e15, "1000000000000000.0", "1000000000000000"},
        {1e16, "1e16", "10000000000000000"},
        {1.5e16, "1.5e16", "15000000000000000"},
        {123456.789, "123456.789", "123456.789"},
        {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf", "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
    };
    for (const auto& c : cases) {
        std::string real, plain;
        // Both helpers append to the string they are given, so each starts from an empty one.
        tf::append_real(real, c.value);
        tf::append_real_plain(plain, c.value);
        EXPECT_EQ(real, c.real) << c.value;
        EXPECT_EQ(plain, c.plain) << c.value;
    }
}

TEST(TextFormTest, TextEscapes) {
    struct Case {
        std::string in;
        const char* out;
    };
    // Worked row: "\xe4\xb8!" starts a three-byte sequence that '!' cuts short, so the two lead
    // bytes give two replacement characters and '!' follows.
    const Case cases[] = {
        {"2330", R"("2330")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"t\tr\rn\n", R"("t\tr\rn\n")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xc2\x85", R"("\u{85}")"},           // NEL, a C1 control
        {"\xe2\x80\xa8", R"("\u{2028}")"},     // line separator
        {"\xef\xbb\xbf", R"("\u{feff}")"},     // BOM
        {"台積電 's", R"("台積電 's")"},      // printable, quote kept as is
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"\xff", R"("�")"},                   // malformed byte
        {"\xe4\xb8!", R"("��!")"},             // truncated sequence: one per byte
        {"\xed\xa0\x80", R"("���")"},          // encoded surrogate: one per byte
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        std::string out;
        tf::append_quoted(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(TextFormTest, BareStyleRecordWithNestedValues) {
    // Aggregate order follows the member order of Bare: side, quantity, ratio, flag, maybe, limit,
    // note, leg, legs, more.
    Bare b{BSAction::Sell, -3, 1e-5, true, false, 66.0, "note", Leg{"2330", 12.5},
           {Leg{"2317", std::nullopt}, Leg{"1101", 1.0}}, std::vector<Leg>{}};
    EXPECT_EQ(tf::multi_line(b),
              "Bare {\n"
              "    side: Sell,\n"
              "    quantity: -3,\n"
              "    ratio: 1e-5,\n"
              "    flag: true,\n"
              "    maybe: False,\n"
              "    limit: 66,\n"
              "    note: \"note\",\n"
              "    leg: Leg { symbol: \"2330\", price: 12.5 },\n"
              "    legs: [\n"
              "        Leg {\n"
              "            symbol: \"2317\",\n"
              "            price: None,\n"
              "        },\n"
              "        Leg {\n"
              "            symbol: \"1101\",\n"
              "            price: 1,\n"
              "        },\n"
              "    ],\n"
              "    more: [],\n"
              "}");
}

// Every absent optional prints None, including the optional vector. A present but empty vector
// prints "[]", and a zero ratio keeps its ".0".
TEST(TextFormTest, BareStyleAbsentOptionalsAndEmptyList) {
    Bare b{BSAction::Buy, 0, 0.0, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt};
    EXPECT_EQ(tf::multi_line(b),
              "Bare {\n"
              "    side: Buy,\n"
              "    quantity: 0,\n"
              "    ratio: 0.0,\n"
              "    flag: false,\n"
              "    maybe: None,\n"
              "    limit: None,\n"
              "    note: None,\n"
              "    leg: None,\n"
              "    legs: [],\n"
              "    more: None,\n"
              "}");
}

// In Wrapped style a present optional opens "Some(" on the field line, puts its value on the next
// line one level deeper with a comma, and closes ")," back at the field's indent. A wrapped double
// uses the real form, "580.0".
TEST(TextFormTest, WrappedStyle) {
    Wrapped w{"2024/01/02", 580.0, Leg{"2330", std::nullopt}, 7};
    EXPECT_EQ(tf::multi_line(w),
              "Wrapped {\n"
              "    date: Some(\n"
              "        \"2024/01/02\",\n"
              "    ),\n"
              "    price: Some(\n"
              "        580.0,\n"
              "    ),\n"
              "    leg: Some(\n"
              "        Leg {\n"
              "            symbol: \"2330\",\n"
              "            price: None,\n"
              "        },\n"
              "    ),\n"
              "    count: 7,\n"
              "}");
    // With every optional absent, Wrapped output has no Some blocks and the integer prints with
    // its sign.
    Wrapped none{std::nullopt, std::nullopt, std::nullopt, -1};
    EXPECT_EQ(tf::multi_line(none),
              "Wrapped {\n    date: None,\n    price: None,\n    leg: None,\n    count: -1,\n}");
}

TEST(TextFormTest, SingleLine) {
    // The single-line form separates fields with ", ", leaves no trailing comma and escapes the
    // embedded quote.
    EXPECT_EQ(tf::single_line(Leg{"a\"b", 0.5}), R"(Leg { symbol: "a\"b", price: 0.5 })");
}
