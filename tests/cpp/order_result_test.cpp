// Stock order records: reading OrderResultHidden in both forms, converting
// it into OrderResult (market type, status, times, messages, details), the
// rounding reader, the reply readers and the text form.
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/logger.hpp"
#include "kestal/models/json_view.hpp"
#include "kestal/kestal_sdk/stock_order.hpp"
#include "kestal/models/stock/order_result.hpp"
#include "log_capture.hpp"
#include "record_printers.hpp"

namespace {

namespace m = sdk_core::kestal::models;
namespace logger = sdk_core::kestal::logger;
using m::MarketType;
using nlohmann::json;

// Log target of the order record reader. Each captured line reads as this target, then '|', then
// the message.
constexpr std::string_view kTarget = "sdk_core::kestal::models::stock::order_result";

// Collects what is logged while it lives.
using kv_test::LogCapture;

// A placed order as the server reports it, with one modification step.
const char* const kOrderBody = R"({
    "_oxtp": 0, "domn": 1, "date": "20240719", "lino": 0, "sess": 0, "txse": "00000123",
    "comp": 6460, "sett": "1234567", "comm": "x0001", "asty": 1, "mark": "TAISE", "symb": "2330",
    "losh": 1, "txpt": 0, "txpr": 580, "txsh": 2000, "txcn": 0, "txst": 10, "ttst": 14, "txtr": 0,
    "ttpt": 0, "txvp": 580.5, "txun": 1000, "txvs": 1000, "txex": 1000, "txem": 580250.5, "ttov": 2000,
    "ttor": 580.0, "clor": "note", "tttm": "093015123", "txtm": "090000000", "ttec": "E2", "txec": "E1",
    "XBFTXSTTS": {"XBFTXSTTS": [{"tttp": 15, "tttm": "091000000", "ttov": 2000, "ttva": 2000,
                                 "ttor": 579.0, "ttra": 580.5}]},
    "_c": "P", "txen": "ignored by the record"
})";

// This is the record kOrderBody must convert to, including the derived values. comp 6460 becomes
// "6460", losh 1 becomes Buy, ttst 14 gives status 4, and txst 10 means not a pre-order. txem
// 580250.5 rounds to 580251, the non-empty tttm wins over txtm for last_time, and txec "E1" wins
// over ttec "E2". txen and "_c" leave no trace in the record.
m::OrderResult expected_order() {
    m::OrderResult r;
    r.function_type = 0;
    r.date = "20240719";
    r.seq_no = "00000123";
    r.branch_no = "6460";
    r.account = "1234567";
    r.order_no = "x0001";
    r.asset_type = 1;
    r.market = "TAISE";
    r.market_type = MarketType::Common;
    r.stock_no = "2330";
    r.buy_sell = m::BSAction::Buy;
    r.price_type = m::PriceType::Limit;
    r.price = 580.0;
    r.quantity = 2000;
    r.time_in_force = m::TimeInForce::ROD;
    r.order_type = m::OrderType::Stock;
    r.is_pre_order = false;
    r.status = 4;
    r.after_price_type = m::PriceType::Limit;
    r.after_price = 580.5;
    r.unit = 1000;
    r.after_qty = 1000;
    r.filled_qty = 1000;
    r.filled_money = 580251;
    r.before_qty = 2000;
    r.before_price = 580.0;
    r.user_def = "note";
    r.last_time = "093015123";
    // Step type 15 is not a fill, so its prices pass through undivided and it has no filled
    // amount.
    r.details = std::vector<m::OrderDetail>{{15, "091000000", 2000, 2000, 579.0, 580.5, std::nullopt}};
    r.error_message = "E1";
    return r;
}

// The order read from an nlohmann value and from a parsed document of the
// same text (the reply path), which must agree: same order, same failure.
m::Decoded<m::OrderResult> decode_both(const json& body) {
    auto from_tree = m::OrderResult::deserialize(body);
    const auto doc = sdk_core::foundation::JsonDocument::parse(body.dump(), 128);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return from_tree;
    auto from_document = m::OrderResult::deserialize(m::JsonView(*doc));
    EXPECT_EQ(from_tree.has_value(), from_document.has_value());
    if (from_tree && from_document) {
        EXPECT_EQ(*from_tree, *from_document);
    }
    // On failure the messages must match word for word, so both readers report the same first
    // error.
    if (!from_tree && !from_document) {
        EXPECT_EQ(from_tree.error().message, from_document.error().message);
    }
    return from_tree;
}

// Falls back to a default record when decoding fails, so the caller's own expectations still run
// and report.
m::OrderResult decode_ok(const json& body) {
    auto r = decode_both(body);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : m::OrderResult{};
}

// Returns the marker "ok" on success, so a case's expected text is either "ok" or a decoder
// message.
std::string decode_error(const json& body) {
    auto r = decode_both(body);
    return r ? "ok" : r.error().message;
}

// The smallest order the server may send.
json minimal(json extra = json::object()) {
    json body = {{"domn", 1}, {"date", "20240719"}, {"lino", 0}, {"sess", 0},
                 {"txse", "1"}, {"comp", 6460}, {"sett", "1234567"}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return body;
}

TEST(OrderResult, ReadsARealisticOrderObject) {
    EXPECT_EQ(decode_ok(json::parse(kOrderBody)), expected_order());
}

// In the array form the values follow the record's field order, with the function type first and
// domn second. The 34th value, the detail holder, may be left off, which gives no details at all.
// A holder with an empty list gives an empty list of details.
TEST(OrderResult, ReadsTheArrayFormByPosition) {
    // The same order by position, 33 values: the detail holder takes none.
    const json array = json::parse(R"([0, 1, "20240719", 0, 0, "00000123", 6460, "1234567", "x0001", 1, "TAISE",
        "2330", 1, 0, 580, 2000, 0, 10, 14, 0, 0, 580.5, 1000, 1000, 1000, 580250.5, 2000, 580.0, "note",
        "093015123", "090000000", "E2", "E1"])");
    auto expected = expected_order();
    expected.details.reset();
    EXPECT_EQ(decode_ok(array), expected);

    auto with_details = array;
    with_details.push_back(json::parse(R"({"XBFTXSTTS": []})"));
    expected.details = std::vector<m::OrderDetail>{};
    EXPECT_EQ(decode_ok(with_details), expected);
}

// An error names the first field that fails, taking fields in a fixed order: with both date and
// txpr wrong the date is reported, and an object holding only sett reports domn. Integer fields
// refuse floating values even when whole (100.0 for txsh), and strings never stand for numbers. An
// i32 out of range is an invalid value rather than an invalid type. Arrays longer than 34 values
// are refused.
TEST(OrderResult, ReportsTheDecodingTextsOfTheWireRecord) {
    const json twelve = json::parse(R"([0, 1, "d", 0, 0, "s", 6460, "a", null, null, null, null])");
    auto thirty_five = json::parse(R"([0, 1, "d", 0, 0, "s", 6460, "a"])");
    // Pads to 35 values, one more than the record holds.
    for (int i = 0; i < 27; ++i) thirty_five.push_back(nullptr);
    auto eight = json::parse(R"([0, 1, "d", 0, 0, "s", 6460, "a"])");

    struct Row {
        const char* label;
        json body;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"branch code as text", minimal({{"comp", "6460"}}), "invalid type: string \"6460\", expected f64"},
        {"quantity with a fraction", minimal({{"txsh", 100.0}}), "invalid type: floating point `100`, expected i64"},
        {"session missing", [] { auto b = minimal(); b.erase("sess"); return b; }(), "missing field `sess`"},
        {"first required missing", json::object({{"sett", "a"}}), "missing field `domn`"},
        {"date sorts before price", minimal({{"txpr", "1"}, {"date", 5}}),
         "invalid type: integer `5`, expected a string"},
        {"required null", minimal({{"txse", nullptr}}), "invalid type: null, expected a string"},
        {"i32 out of range", minimal({{"lino", 3000000000}}), "invalid value: integer `3000000000`, expected i32"},
        {"rounded amount as text", minimal({{"txem", "1"}}), "invalid type: string \"1\", expected f64"},
        {"not a record", json(5), "invalid type: integer `5`, expected struct OrderResultHidden"},
        {"twelve values fail at position 14", twelve,
         "invalid length 14, expected struct OrderResultHidden with 34 elements"},
        {"eight values fail at position 8", eight,
         "invalid length 8, expected struct OrderResultHidden with 34 elements"},
        {"thirty-five values", thirty_five, "invalid length 35, expected fewer elements in array"},
    };
    for (const auto& row : rows) EXPECT_EQ(decode_error(row.body), row.expected) << row.label;

    // Text and number are not interchangeable anywhere else either.
    EXPECT_EQ(decode_ok(minimal({{"txpr", 100}})).price, 100.0);
    // comp read as 6460.0 still prints without a fraction, as "6460".
    EXPECT_EQ(decode_ok(minimal({{"comp", 6460.0}})).branch_no, "6460");
}

// txem is read as f64 and rounded half away from zero: 2.5 to 3, -12.5 to -13, 2.4 to 2. Whole
// numbers pass through, and values beyond the int64 range clamp to its bounds, so 1e30 gives the
// maximum. A null or absent txem gives no amount.
TEST(OrderResult, RoundsTheFilledAmountHalfAwayFromZero) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::pair<json, std::optional<std::int64_t>>> rows = {
        {2.5, 3},    {-2.5, -3},   {2.4, 2},         {12.5, 13},        {-12.5, -13},
        {7, 7},      {-7, -7},     {1e30, max},      {-1e30, min},      {9223372036854775807u, max},
        {nullptr, std::nullopt},
    };
    for (const auto& [wire, expected] : rows)
        EXPECT_EQ(decode_ok(minimal({{"txem", wire}})).filled_money, expected) << wire.dump();
    EXPECT_EQ(decode_ok(minimal()).filled_money, std::nullopt);
}

// Market type comes from domn, lino and sess. With domn 1, lino 0 and sess 0 it is Common; lino 30
// gives Fixing, and lino 20 gives IntradayOdd with sess 0 and Odd with sess 1. A mark of exactly
// "TAIEMG", with case and spaces counting, gives Emg, or EmgOdd where the result would be Odd.
// This holds even when the combination is unknown and logged. Unknown combinations give UnDefined
// or UnSupported and log one line naming all three values.
TEST(OrderResult, DerivesTheMarketTypeAndLogsOddCombinations) {
    struct Row {
        int domn, lino, sess;
        std::optional<std::string> mark;
        MarketType expected;
        std::string log;  // the expected line, or empty for none
    };
    const std::vector<Row> rows = {
        {1, 0, 0, std::nullopt, MarketType::Common, ""},
        {1, 30, 0, std::nullopt, MarketType::Fixing, ""},
        {1, 20, 0, std::nullopt, MarketType::IntradayOdd, ""},
        {1, 20, 1, std::nullopt, MarketType::Odd, ""},
        {1, 0, 0, "TAIEMG", MarketType::Emg, ""},
        {1, 20, 1, "TAIEMG", MarketType::EmgOdd, ""},
        {1, 0, 0, "taiemg", MarketType::Common, ""},
        {1, 0, 0, "TAIEMG ", MarketType::Common, ""},
        {1, 30, 1, std::nullopt, MarketType::UnDefined, "undefined MarketType. domn=1, lino=30, sess=1"},
        {1, 40, 2, std::nullopt, MarketType::UnSupported, "unsupported MarketType. domn=1, lino=40, sess=2"},
        {1, 80, 0, std::nullopt, MarketType::UnSupported, "unsupported MarketType. domn=1, lino=80, sess=0"},
        {1, 0, 50, std::nullopt, MarketType::UnSupported, "unsupported MarketType. domn=1, lino=0, sess=50"},
        {2, 11, 60, std::nullopt, MarketType::UnSupported, "unsupported MarketType. domn=2, lino=11, sess=60"},
        {2, 12, 0, std::nullopt, MarketType::UnSupported, "unsupported MarketType. domn=2, lino=12, sess=0"},
        {2, 1, 0, std::nullopt, MarketType::UnDefined, "undefined MarketType. domn=2, lino=1, sess=0"},
        {3, 0, 0, std::nullopt, MarketType::UnDefined, "undefined MarketType. domn=3, lino=0, sess=0"},
        {3, 0, 0, "TAIEMG", MarketType::Emg, "undefined MarketType. domn=3, lino=0, sess=0"},
        {-1, -20, 62, "TAIEMG", MarketType::Emg, "unsupported MarketType. domn=-1, lino=-20, sess=62"},
    };
    // The capture spans all rows, and take() runs once per row, so each row checks only the lines
    // its own decoding logged.
    LogCapture capture;
    for (const auto& row : rows) {
        json extra = {{"domn", row.domn}, {"lino", row.lino}, {"sess", row.sess}};
        if (row.mark) extra["mark"] = *row.mark;
        const auto label = extra.dump();
        EXPECT_EQ(decode_ok(minimal(extra)).market_type, row.expected) << label;
        const auto lines = capture.take();
        if (row.log.empty()) {
            EXPECT_TRUE(lines.empty()) << label;
        } else {
            // Once per reading: decode_ok reads the order from an nlohmann
            // value and from a document.
            ASSERT_EQ(lines.size(), 2u) << label;
            EXPECT_EQ(lines[0], std::string(kTarget) + "|" + row.log) << label;
            EXPECT_EQ(lines[1], lines[0]) << label;
        }
    }
}

// Status is ttst when present, else txst: 14, 104 and 4 give 4, while 40 and -14 stay as they are.
// An order is a pre-order when txst is 0, even if ttst is also present. last_time is tttm whenever
// tttm is a string, even an empty one. It falls back to txtm when tttm is absent or null, and is
// "" when both are missing. error_message prefers txec, again even when empty, then ttec.
TEST(OrderResult, DerivesStatusTimesAndMessages) {
    struct Row {
        json extra;
        std::optional<std::int32_t> status;
        bool pre_order;
        std::string last_time;
        std::optional<std::string> error_message;
    };
    const std::vector<Row> rows = {
        {{{"ttst", 14}}, 4, false, "", std::nullopt},
        {{{"ttst", 104}}, 4, false, "", std::nullopt},
        {{{"ttst", 4}}, 4, false, "", std::nullopt},
        {{{"ttst", 40}}, 40, false, "", std::nullopt},
        {{{"ttst", -14}}, -14, false, "", std::nullopt},
        {{{"ttst", 30}, {"txst", 0}}, 30, true, "", std::nullopt},
        {{{"txst", 0}}, 0, true, "", std::nullopt},
        {{{"txst", 10}}, 10, false, "", std::nullopt},
        {json::object(), std::nullopt, false, "", std::nullopt},
        {{{"tttm", "1"}, {"txtm", "2"}}, std::nullopt, false, "1", std::nullopt},
        {{{"tttm", ""}, {"txtm", "2"}}, std::nullopt, false, "", std::nullopt},
        {{{"txtm", "2"}}, std::nullopt, false, "2", std::nullopt},
        {{{"tttm", nullptr}, {"txtm", "2"}}, std::nullopt, false, "2", std::nullopt},
        {{{"txec", "A"}, {"ttec", "B"}}, std::nullopt, false, "", "A"},
        {{{"txec", ""}, {"ttec", "B"}}, std::nullopt, false, "", ""},
        {{{"ttec", "B"}}, std::nullopt, false, "", "B"},
    };
    for (const auto& row : rows) {
        const auto r = decode_ok(minimal(row.extra));
        EXPECT_EQ(r.status, row.status) << row.extra.dump();
        EXPECT_EQ(r.is_pre_order, row.pre_order) << row.extra.dump();
        EXPECT_EQ(r.last_time, row.last_time) << row.extra.dump();
        EXPECT_EQ(r.error_message, row.error_message) << row.extra.dump();
    }
}

// Detail problems never fail the order: details become none while every other field still matches
// expected_order. The holder is an object with an "XBFTXSTTS" list, or an array holding just that
// list. Each step is an object or an array of six values. A null, empty, text or over-long holder,
// a non-list inside it, or any step that fails to decode drops all steps, not only the bad one.
TEST(OrderResult, DetailProblemsLeaveAnOtherwiseCompleteOrder) {
    struct Row {
        const char* label;
        json holder;
        std::optional<std::size_t> details;  // the number of steps, or none
    };
    const std::vector<Row> rows = {
        {"empty list", json::parse(R"({"XBFTXSTTS": []})"), 0},
        {"one step", json::parse(R"({"XBFTXSTTS": [{"tttm": "1"}]})"), 1},
        {"holder as array", json::parse(R"([[{"tttm": "1"}, {"tttm": "2"}]])"), 2},
        {"step as array", json::parse(R"({"XBFTXSTTS": [[1, "t", null, null, null, null]]})"), 1},
        {"holder null", nullptr, std::nullopt},
        {"holder empty", json::object(), std::nullopt},
        {"inner null", json::parse(R"({"XBFTXSTTS": null})"), std::nullopt},
        {"holder as text", "x", std::nullopt},
        {"step lacks its time", json::parse(R"({"XBFTXSTTS": [{"tttm": "1"}, {"tttp": 50}]})"), std::nullopt},
        {"step of wrong kind", json::parse(R"({"XBFTXSTTS": [{"tttm": "1", "ttov": 1.5}]})"), std::nullopt},
        {"inner not a list", json::parse(R"({"XBFTXSTTS": {}})"), std::nullopt},
        {"holder array too long", json::parse(R"([[], []])"), std::nullopt},
        {"step array too short", json::parse(R"({"XBFTXSTTS": [[1, "t"]]})"), std::nullopt},
    };
    for (const auto& row : rows) {
        auto body = json::parse(kOrderBody);
        body["XBFTXSTTS"] = row.holder;
        const auto r = decode_ok(body);
        ASSERT_EQ(r.details.has_value(), row.details.has_value()) << row.label;
        if (row.details) {
            EXPECT_EQ(r.details->size(), *row.details) << row.label;
        }
        // Restores the expected details so that the comparison covers only the fields outside
        // them.
        auto rest = r;
        rest.details = expected_order().details;
        EXPECT_EQ(rest, expected_order()) << row.label;
    }
}

// For a fill (type 50), before_price is ttor / ttov and after_price is ttra / ttva, so 1000 / 4
// gives 250 and 500 / 5 gives 100. A missing ttva leaves ttra undivided, and filled_money is ttra.
// A zero quantity follows floating-point division, giving infinities. Any other type, or none,
// keeps both amounts as they are and has no filled amount.
TEST(OrderResult, FillStepsCarryAmountsPerUnit) {
    struct Row {
        const char* label;
        m::OrderDetailHidden step;
        std::optional<double> before, after, money;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Row> rows = {
        {"fill, one quantity absent", {50, "t", 4, std::nullopt, 1000.0, 500.0}, 250.0, 500.0, 500.0},
        {"fill, both quantities", {50, "t", 4, 5, 1000.0, 500.0}, 250.0, 100.0, 500.0},
        {"fill, amounts absent", {50, "t", 4, 5, std::nullopt, std::nullopt}, std::nullopt, std::nullopt,
         std::nullopt},
        {"fill, zero quantity", {50, "t", 0, 0, 1000.0, -5.0}, inf, -inf, -5.0},
        {"price change", {15, "t", 4, 5, 1000.0, 500.0}, 1000.0, 500.0, std::nullopt},
        {"no type", {std::nullopt, "t", 4, 5, 1000.0, 500.0}, 1000.0, 500.0, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto d = m::OrderDetail::from_hidden(row.step);
        EXPECT_EQ(d.before_price, row.before) << row.label;
        EXPECT_EQ(d.after_price, row.after) << row.label;
        EXPECT_EQ(d.filled_money, row.money) << row.label;
        // The type and both quantities are copied unchanged in every case.
        EXPECT_EQ(d.function_type, row.step.tttp) << row.label;
        EXPECT_EQ(d.before_qty, row.step.ttov) << row.label;
        EXPECT_EQ(d.after_qty, row.step.ttva) << row.label;
    }
    // 0 / 0 yields NaN, which never compares equal to itself, so this case is checked apart from
    // the table.
    const auto nan = m::OrderDetail::from_hidden({50, "t", 0, std::nullopt, 0.0, std::nullopt});
    ASSERT_TRUE(nan.before_price);
    EXPECT_TRUE(std::isnan(*nan.before_price));
}

// A step needs tttm as a string, while the other five fields may be left out. Keys match only with
// the same case, and unknown keys are skipped. The array form must hold exactly six values.
TEST(OrderResult, DetailStepReadsItsSixFields) {
    struct Row {
        const char* label;
        const char* input;
        std::string expected;  // "ok" or the decoding text
    };
    const std::vector<Row> rows = {
        {"only the time", R"({"tttm":"t"})", "ok"},
        {"empty", "{}", "missing field `tttm`"},
        {"time null", R"({"tttm":null})", "invalid type: null, expected a string"},
        {"type with a fraction", R"({"tttm":"t","tttp":1.5})", "invalid type: floating point `1.5`, expected i32"},
        {"type too large", R"({"tttm":"t","tttp":3000000000})", "invalid value: integer `3000000000`, expected i32"},
        {"price as text", R"({"tttm":"t","ttor":"1"})", "invalid type: string \"1\", expected f64"},
        {"time in capitals", R"({"TTTM":"t"})", "missing field `tttm`"},
        {"array of six", R"([1,"t",null,null,null,null])", "ok"},
        {"array of two", R"([1,"t"])", "invalid length 2, expected struct OrderDetailHidden with 6 elements"},
        {"array of seven", R"([1,"t",null,null,null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        {"a number", "5", "invalid type: integer `5`, expected struct OrderDetailHidden"},
    };
    for (const auto& row : rows) {
        auto r = m::OrderDetailHidden::from_value(json::parse(row.input));
        EXPECT_EQ(r ? "ok" : r.error().message, row.expected) << row.label;
    }
    // The nested "big" value is skipped whatever its depth, and ttor 12 reads as 12.0.
    auto step = m::OrderDetailHidden::from_value(json::parse(R"({"tttm":"t","ttor":12,"big":[[[{}]]]})"));
    ASSERT_TRUE(step);
    EXPECT_EQ(*step, (m::OrderDetailHidden{std::nullopt, "t", std::nullopt, std::nullopt, 12.0, std::nullopt}));
}

// A list reads all of its records or fails with the error of the first record that fails. A map is
// refused as not a sequence, and an empty array gives an empty list.
TEST(OrderResult, ListsReadWholeOrNotAtAll) {
    auto empty = m::OrderResult::list_from_value(json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto two = m::OrderResult::list_from_value(json::array({minimal({{"txse", "1"}}), minimal({{"txse", "2"}})}));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].seq_no, "2");

    auto object = m::OrderResult::list_from_value(json::object());
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().message, "invalid type: map, expected a sequence");

    auto bad_second = m::OrderResult::list_from_value(json::array({minimal(), json::object({{"domn", 1}})}));
    ASSERT_FALSE(bad_second);
    EXPECT_EQ(bad_second.error().message, "missing field `date`");
}

// A single order sits under "XBFTXORD", and a list sits under "XBFTXORDS" nested twice. A missing
// target, inner list included, gives EmptyTargetResponseError. A record or list that fails to
// decode gives a response-parse error whose display wraps the decoder's message.
TEST(OrderResult, RepliesGiveTheOrderOrTheUsersError) {
    using sdk_core::kestal::SdkError;
    const json reply = {{"XBFTXORD", json::parse(kOrderBody)}};
    auto one = m::order_result::order_result_from_reply(reply);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, expected_order());

    auto none = m::order_result::order_result_from_reply(json::object({{"TAStatus", json::object()}}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), SdkError::of(SdkError::Kind::EmptyTargetResponseError));

    auto unreadable = m::order_result::order_result_from_reply(json::object({{"XBFTXORD", {{"domn", 1}}}}));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(), "回傳格式解析失敗, 原因 missing field `date` 請洽所屬營業員");

    auto list = m::order_result::order_results_from_reply(json::parse(R"({"XBFTXORDS": {"XBFTXORDS": []}})"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    auto no_list = m::order_result::order_results_from_reply(json::parse(R"({"XBFTXORDS": {}})"));
    ASSERT_FALSE(no_list);
    EXPECT_EQ(no_list.error(), SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    auto not_a_list = m::order_result::order_results_from_reply(json::parse(R"({"XBFTXORDS": {"XBFTXORDS": 5}})"));
    ASSERT_FALSE(not_a_list);
    EXPECT_EQ(not_a_list.error(), SdkError::response_parse("invalid type: integer `5`, expected a sequence"));
}

// A change's reply read as it arrives (a parsed document) and as an nlohmann
// value (what a text the fast parser declines becomes) gives the same order
// or the same failure.
TEST(OrderResult, ChangeRepliesReadAlikeFromDocumentAndValue) {
    namespace stock = sdk_core::kestal::stock;
    using sdk_core::transport::Raw;
    const std::string order = json::parse(kOrderBody).dump();
    struct Case {
        std::string body;
        bool batch;
        std::string failure;  // empty: the reply reads
    };
    const std::string empty_target = sdk_core::kestal::SdkError::of(
        sdk_core::kestal::SdkError::Kind::EmptyTargetResponseError).display();
    // A batch reply whose list is present reads even with a non-zero code. Without the list, a
    // non-zero code makes the reply's cause the error, and code 0 gives the empty-target error. A
    // target of the wrong type is a parse error in both kinds of reply.
    const Case cases[] = {
        {R"({"TAStatus":{"code":0},"XBFTXORD":)" + order + "}", false, ""},
        {R"({"TAStatus":{"code":0}})", false, empty_target},
        {R"({"XBFTXORD":{"domn":1}})", false, "回傳格式解析失敗, 原因 missing field `date` 請洽所屬營業員"},
        {R"({"XBFTXORD":"x"})", false, "回傳格式解析失敗, 原因 invalid type: string \"x\", expected struct OrderResultHidden 請洽所屬營業員"},
        {R"({"TAStatus":{"code":1,"cause":"x"},"XBFTXORDS":{"XBFTXORDS":[)" + order + "," + order + "]}}", true, ""},
        {R"({"TAStatus":{"date":"20240719","time":"093015","code":1,"count":0,"cause":"批次失敗"}})", true,
         "批次失敗"},
        {R"({"TAStatus":{"code":0}})", true, empty_target},
        {R"({"XBFTXORDS":{"XBFTXORDS":5}})", true, "回傳格式解析失敗, 原因 invalid type: integer `5`, expected a sequence 請洽所屬營業員"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto doc = sdk_core::foundation::JsonDocument::parse(c.body, 128);
        ASSERT_TRUE(doc.has_value());
        // Each body becomes one Raw from the parsed document and one from an nlohmann value of the
        // same text, so every reader is driven through both forms.
        const Raw from_document(std::move(*doc));
        const Raw from_value(json::parse(c.body));
        if (c.batch) {
            auto a = stock::batch::batch_reply(from_document);
            auto b = stock::batch::batch_reply(from_value);
            ASSERT_EQ(a.has_value(), c.failure.empty());
            ASSERT_EQ(b.has_value(), c.failure.empty());
            if (a) {
                ASSERT_EQ(a->size(), 2u);
                EXPECT_EQ((*a)[1], expected_order());
                // The two forms must give equal orders, not merely both succeed.
                EXPECT_EQ(*a, *b);
            } else {
                EXPECT_EQ(a.error().display(), c.failure);
                EXPECT_EQ(b.error().display(), c.failure);
            }
        } else {
            auto a = stock::order::order_reply(from_document);
            auto b = stock::order::order_reply(from_value);
            ASSERT_EQ(a.has_value(), c.failure.empty());
            ASSERT_EQ(b.has_value(), c.failure.empty());
            if (a) {
                EXPECT_EQ(*a, expected_order());
                EXPECT_EQ(*a, *b);
            } else {
                EXPECT_EQ(a.error().display(), c.failure);
                EXPECT_EQ(b.error().display(), c.failure);
            }
        }
    }
}

// The text form prints every field in declaration order, four spaces per level, each field
// followed by a comma. Absent values show as None and present ones as Some( with the value on its
// own line. Enumerations print by name, floats keep a fraction (100 prints as 100.0), and strings
// are quoted with escapes. losh 2 reads as Sell, and last_time is empty when neither time is sent.
// The step shows after_price and filled_money both as 7.0 because ttva is absent.
TEST(OrderResult, TextFormListsEveryAttributeInOrder) {
    auto r = decode_ok(minimal({{"txpr", 100}, {"losh", 2}, {"clor", "a\"b"},
                                {"XBFTXSTTS", json::parse(R"({"XBFTXSTTS": [{"tttp": 50, "tttm": "t",
                                 "ttov": 2, "ttra": 7}]})")}}));
    const std::string expected = R"(OrderResult {
    function_type: None,
    date: "20240719",
    seq_no: "1",
    branch_no: "6460",
    account: "1234567",
    order_no: None,
    asset_type: None,
    market: None,
    market_type: Common,
    stock_no: None,
    buy_sell: Some(
        Sell,
    ),
    price_type: None,
    price: Some(
        100.0,
    ),
    quantity: None,
    time_in_force: None,
    order_type: None,
    is_pre_order: false,
    status: None,
    after_price_type: None,
    after_price: None,
    unit: None,
    after_qty: None,
    filled_qty: None,
    filled_money: None,
    before_qty: None,
    before_price: None,
    user_def: Some(
        "a\"b",
    ),
    last_time: "",
    details: Some(
        [
            OrderDetail {
                function_type: Some(
                    50,
                ),
                modified_time: "t",
                before_qty: Some(
                    2,
                ),
                after_qty: None,
                before_price: None,
                after_price: Some(
                    7.0,
                ),
                filled_money: Some(
                    7.0,
                ),
            },
        ],
    ),
    error_message: None,
})";
    EXPECT_EQ(m::text_form::multi_line(r), expected);
}

}  // namespace
