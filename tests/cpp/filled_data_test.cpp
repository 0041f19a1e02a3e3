// Stock fills: FilledData in both forms with its decoding texts, codes
// without a variant, the fill-history reply block and the text form.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestal/models/stock/filled_data.hpp"
#include "json_edits.hpp"
#include "record_printers.hpp"

namespace {

namespace m = sdk_core::kestal::models;
using nlohmann::json;

// A fill as a pushed notice carries it: the record's keys beside header and
// message keys.
const char* const kFillBody = R"({
    "_c": "P", "_t": "N", "U": "a.b.XBFTXFIL", "domn": 1, "txen": "x",
    "date": "20240719", "comp": 6460, "sett": "1234567", "comm": "x0001", "symb": "2330",
    "losh": 2, "txtr": 3, "txse": "00000123", "fxse": "00001", "agpr": 35, "agsh": 1000,
    "fxpr": 35.5, "fxtm": "093015123", "clor": "note"
})";

// The record both forms of the fill must decode to: the numeric comp 6460 becomes the text "6460",
// losh 2 gives Sell, txtr 3 gives Margin and the whole agpr 35 is held as 35.0, while the header
// keys, domn, txen and U have no field here.
m::FilledData expected_fill() {
    return {"20240719", "6460",  "1234567", "x0001", "2330", m::BSAction::Sell, m::OrderType::Margin, "00000123",
            "00001",    35.0,    1000,      35.5,    "093015123", "note"};
}

// Reduces a decode to one comparable string, "ok" on success or the error's message, so a table
// row can state either outcome in a single column.
std::string error_of(const json& body) {
    auto r = m::FilledData::from_value(body);
    return r ? "ok" : r.error().message;
}

using kv_test::with;
using kv_test::without;

// The notice's header and message keys sit beside the record's own keys and must be skipped, not
// rejected.
TEST(FilledData, ReadsAPushedFillIgnoringForeignKeys) {
    auto r = m::FilledData::from_value(json::parse(kFillBody));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, expected_fill());
}

// The array form is positional in field order, the same order expected_fill lists, so index 7
// holds seq_no (txse) and index 13 holds user_def (clor).
TEST(FilledData, ReadsTheArrayFormOfFourteenValues) {
    const json array = json::parse(
        R"(["20240719", 6460, "1234567", "x0001", "2330", 2, 3, "00000123", "00001", 35, 1000, 35.5, "093015123", "note"])");
    auto r = m::FilledData::from_value(array);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, expected_fill());

    // Null in either optional slot yields an empty optional rather than an error.
    auto nulls = array;
    nulls[7] = nullptr;
    nulls[13] = nullptr;
    auto n = m::FilledData::from_value(nulls);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(n->seq_no, std::nullopt);
    EXPECT_EQ(n->user_def, std::nullopt);

    // The count must be exactly 14; a short array and a long one report different texts, one
    // naming the struct and its size, the other asking for fewer elements.
    auto short_one = array;
    short_one.erase(13);
    EXPECT_EQ(error_of(short_one), "invalid length 13, expected struct FilledData with 14 elements");
    auto long_one = array;
    long_one.push_back(1);
    EXPECT_EQ(error_of(long_one), "invalid length 15, expected fewer elements in array");
}

TEST(FilledData, ReportsTheDecodingTexts) {
    const json body = json::parse(kFillBody);
    struct Row {
        const char* label;
        json input;
        std::string expected;
    };
    // The rows fix which problem wins when several occur. With date and fxtm both gone the earlier
    // field, date, is named, and a mistyped agpr is reported ahead of the missing date, so value
    // errors surface while entries are read and missing keys only afterwards. comp takes any
    // number but no text, agsh takes only whole numbers that fit 32 bits (even 1000.0 is refused),
    // and losh and txtr are read as 64-bit integers.
    const std::vector<Row> rows = {
        {"optional keys missing", without(body, {"txse", "clor"}), "ok"},
        {"optional keys null", with(body, {{"txse", nullptr}, {"clor", nullptr}}), "ok"},
        {"extra key", with(body, {{"zzzz", {1, 2, 3}}}), "ok"},
        {"branch as a fraction", with(body, {{"comp", 6460.5}}), "ok"},
        {"time missing", without(body, {"fxtm"}), "missing field `fxtm`"},
        {"time null", with(body, {{"fxtm", nullptr}}), "invalid type: null, expected a string"},
        {"date and time missing", without(body, {"date", "fxtm"}), "missing field `date`"},
        {"bad price before missing date", with(without(body, {"date"}), {{"agpr", "35"}}),
         "invalid type: string \"35\", expected f64"},
        {"branch as text", with(body, {{"comp", "6460"}}), "invalid type: string \"6460\", expected f64"},
        {"quantity with a fraction", with(body, {{"agsh", 1000.0}}),
         "invalid type: floating point `1000`, expected i32"},
        {"quantity too large", with(body, {{"agsh", 2147483648}}),
         "invalid value: integer `2147483648`, expected i32"},
        {"side as text", with(body, {{"losh", "1"}}), "invalid type: string \"1\", expected i64"},
        {"side null", with(body, {{"losh", nullptr}}), "invalid type: null, expected i64"},
        {"order type missing", without(body, {"txtr"}), "missing field `txtr`"},
        {"a text", json("x"), "invalid type: string \"x\", expected struct FilledData"},
    };
    // Each row's label is streamed into the failure so a failing row can be told apart.
    for (const auto& row : rows) EXPECT_EQ(error_of(row.input), row.expected) << row.label;

    // A fractional branch is kept as its decimal text, "6460.5", not truncated.
    EXPECT_EQ(m::FilledData::from_value(with(body, {{"comp", 6460.5}}))->branch_no, "6460.5");
}

// Unknown side codes degrade instead of failing: 1 and 2 map to Buy and Sell, 3 to UnSupported and
// 7 to UnDefined, and an order type of 99 likewise becomes UnDefined.
TEST(FilledData, CodesWithoutAVariantStillGiveTheFill) {
    const json body = json::parse(kFillBody);
    const std::vector<std::pair<json, m::BSAction>> sides = {
        {1, m::BSAction::Buy}, {2, m::BSAction::Sell}, {3, m::BSAction::UnSupported}, {7, m::BSAction::UnDefined}};
    for (const auto& [code, side] : sides) {
        auto r = m::FilledData::from_value(with(body, {{"losh", code}}));
        ASSERT_TRUE(r) << code;
        EXPECT_EQ(r->buy_sell, side) << code;
    }
    auto odd_type = m::FilledData::from_value(with(body, {{"txtr", 99}}));
    ASSERT_TRUE(odd_type);
    EXPECT_EQ(odd_type->order_type, m::OrderType::UnDefined);
}

// list_from_value stops at the first element that fails and returns that element's own message
// with no index added; here the third element lacks fxse.
TEST(FilledData, ListsFailOnTheirFirstBadFill) {
    const json good = json::parse(kFillBody);
    auto r = m::FilledData::list_from_value(json::array({good, good, without(good, {"fxse"})}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "missing field `fxse`");
    auto two = m::FilledData::list_from_value(json::array({good, good}));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
}

// The reply block under XBFTXFILS is kept as raw json for the caller: the object form keeps its
// value whole, null and a missing key both read as absent, and the array form must hold exactly
// one element.
TEST(FilledResponse, KeepsTheFillBlockForTheCaller) {
    struct Row {
        const char* label;
        const char* input;
        std::string expected;  // "absent", the kept value, or the decoding text
    };
    const std::vector<Row> rows = {
        {"object", R"({"XBFTXFILS": {"XBFTXFILS": []}})", R"({"XBFTXFILS":[]})"},
        {"any value", R"({"XBFTXFILS": 5})", "5"},
        {"null", R"({"XBFTXFILS": null})", "absent"},
        {"empty object", "{}", "absent"},
        {"array of one", R"([{"XBFTXFILS": []}])", R"({"XBFTXFILS":[]})"},
        {"array of two", R"([1, 2])", "invalid length 2, expected fewer elements in array"},
        {"empty array", "[]", "invalid length 0, expected struct FilledResponse with 1 element"},
        {"a text", R"("x")", "invalid type: string \"x\", expected struct FilledResponse"},
    };
    for (const auto& row : rows) {
        auto r = m::FilledResponse::from_value(json::parse(row.input));
        // Folds the three outcomes, error, absent block or kept value, into one string; a kept
        // value is compared by its compact dump.
        const std::string got = !r ? r.error().message : r->XBFTXFILS ? r->XBFTXFILS->dump() : "absent";
        EXPECT_EQ(got, row.expected) << row.label;
    }
}

// The text form writes one attribute per line in field order, with strings quoted, the whole price
// 35.0 keeping its decimal, enums by name, an empty optional as None and a filled one as Some(
// with the value on its own deeper line.
TEST(FilledData, TextFormShowsEveryAttribute) {
    auto fill = expected_fill();
    // seq_no is cleared so the expected text shows the None form beside user_def's Some form.
    fill.seq_no.reset();
    const std::string expected = R"(FilledData {
    date: "20240719",
    branch_no: "6460",
    account: "1234567",
    order_no: "x0001",
    stock_no: "2330",
    buy_sell: Sell,
    order_type: Margin,
    seq_no: None,
    filled_no: "00001",
    filled_avg_price: 35.0,
    filled_qty: 1000,
    filled_price: 35.5,
    filled_time: "093015123",
    user_def: Some(
        "note",
    ),
})";
    EXPECT_EQ(m::text_form::multi_line(fill), expected);
}

}  // namespace
