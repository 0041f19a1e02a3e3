// Futures/options records of pushed notices: the order record with its
// history and conversions (market type, status, times, messages, per-lot
// prices) and the fill record, with their decoding texts and text forms.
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
#include "kestal/models/futopt/filled_data.hpp"
#include "kestal/models/futopt/order_result.hpp"
#include "json_edits.hpp"
#include "log_capture.hpp"
#include "record_printers.hpp"

namespace {

namespace m = sdk_core::kestal::models;
namespace logger = sdk_core::kestal::logger;
using m::FutOptMarketType;
using nlohmann::json;

// The message the order and its steps carry when ttck is exactly "9090"; tests compare against
// this constant rather than repeating the text.
const std::string kStabilised = "交易所穩定價格機制啟動，剩餘口數已取消";

using kv_test::LogCapture;

using kv_test::with;
using kv_test::without;

// ---------------------------------------------------------------------------
// Orders.

// A spread order as a pushed notice carries it, header keys included.
const char* const kOrderBody = R"({
    "_c": "P", "_t": "N", "U": "a.b.XBFTXORD", "txen": "m", "tten": "n",
    "_oxtp": 4, "domn": 2, "date": "20240719", "lino": 2, "sess": 0, "txse": "A0001", "comp": 6460,
    "sett": "7654321", "comm": "k0001", "asty": 2, "mark": "TAIMEX", "symb": "TXO", "txun": 1, "curr": "NTD",
    "exdt": 202408, "stpr": 175000, "capu": 1, "losh": 1, "sesy": "TXO2", "seed": 202409, "sesp": 1855,
    "secp": 2, "sels": 2, "txpt": 0, "txpr": 120.5, "txvp": 121, "txsh": 3, "txvs": 2, "txcn": 20,
    "txtr": 4, "txst": 0, "ttst": 24, "txex": 1, "txem": 6025.5, "txtm": "090000", "ttov": 3, "ttor": 119,
    "ttpt": 10, "clor": "me", "tttm": "091500", "ttec": "E2", "txec": "E1", "ttck": "0",
    "XBFTXSTTS": {"XBFTXSTTS": [{"tttp": 50, "tttm": "091000", "ttov": 2, "ttor": 1000.0, "ttra": 2100.0,
                                 "ttck": "9090"}]}
})";

// The record kOrderBody must decode to. comp 6460 and exdt 202408 become text, stpr 175000 is
// divided by ten to 17500.0 and sesp 1855 to 185.5, capu 1 and secp 2 give Call and Put, ttst 24
// gives status 4, txst 0 sets is_pre_order, tttm fills last_time and txec E1 wins over ttec E2.
// The one step has ttor 1000 over ttov 2, so its before_price is 500 per lot.
m::FutOptOrderResult expected_order() {
    m::FutOptOrderResult r;
    r.function_type = 4;
    r.date = "20240719";
    r.seq_no = "A0001";
    r.branch_no = "6460";
    r.account = "7654321";
    r.order_no = "k0001";
    r.asset_type = 2;
    r.market = "TAIMEX";
    r.market_type = FutOptMarketType::Option;
    r.symbol = "TXO";
    r.unit = 1;
    r.currency = "NTD";
    r.expiry_date = "202408";
    r.strike_price = 17500.0;
    r.call_put = m::CallPut::Call;
    r.buy_sell = m::BSAction::Buy;
    r.symbol_leg2 = "TXO2";
    r.expiry_date_leg2 = "202409";
    r.strike_price_leg2 = 185.5;
    r.call_put_leg2 = m::CallPut::Put;
    r.buy_sell_leg2 = m::BSAction::Sell;
    r.price_type = m::FutOptPriceType::Limit;
    r.price = 120.5;
    r.after_price = 121.0;
    r.lot = 3;
    r.after_lot = 2;
    r.time_in_force = m::TimeInForce::IOC;
    r.order_type = m::FutOptOrderType::FdayTrade;
    r.status = 4;
    r.is_pre_order = true;
    r.after_price_type = m::FutOptPriceType::Market;
    r.filled_lot = 1;
    r.filled_money = 6025.5;
    r.before_lot = 3;
    r.before_price = 119.0;
    r.user_def = "me";
    r.last_time = "091500";
    // Step values in order are function type, time, lots before and after, prices before and
    // after, filled money and message; after_lot is empty because the step has no ttva.
    r.details = std::vector<m::FutOptOrderDetail>{
        {50, "091000", 2, std::nullopt, 500.0, 2100.0, 2100.0, kStabilised}};
    r.error_message = "E1";
    return r;
}

// The six keys an order cannot lack; extra's entries are applied over them with with, so a row can
// add keys, replace one or set one to null.
json minimal_order(json extra = json::object()) {
    return with(json{{"domn", 2}, {"date", "20240719"}, {"lino", 1}, {"txse", "A1"}, {"comp", 6460}, {"sett", "s"}},
                extra);
}

// Returns a default record after recording the failure, so a bad decode shows its message plus a
// mismatch instead of stopping the loop.
m::FutOptOrderResult order_ok(const json& body) {
    auto r = m::FutOptOrderResult::deserialize(body);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : m::FutOptOrderResult{};
}

std::string order_error(const json& body) {
    auto r = m::FutOptOrderResult::deserialize(body);
    return r ? "ok" : r.error().message;
}

TEST(FutOptOrder, ReadsAPushedOrderWithItsHistory) { EXPECT_EQ(order_ok(json::parse(kOrderBody)), expected_order()); }

// Beyond the six keys every field stays empty, yet market_type is still derived: domn 2 with lino
// 1 gives Future.
TEST(FutOptOrder, OnlySixKeysAreRequired) {
    const auto r = order_ok(minimal_order());
    m::FutOptOrderResult expected;
    expected.date = "20240719";
    expected.seq_no = "A1";
    expected.branch_no = "6460";
    expected.account = "s";
    expected.market_type = FutOptMarketType::Future;
    EXPECT_EQ(r, expected);

    for (const char* key : {"domn", "date", "lino", "txse", "comp", "sett"})
        EXPECT_EQ(order_error(without(minimal_order(), {key})), std::string("missing field `") + key + "`") << key;
    // With two keys missing, the one earlier in field order is named; domn comes before sett,
    // whose field index is 7.
    EXPECT_EQ(order_error(without(minimal_order(), {"domn", "sett"})), "missing field `domn`");
}

// Each key is read as one kind: comp as f64, exdt as i64, and _oxtp, domn, sess, txvs and the
// order-level ttov as i32, with whole-valued floats such as 2.0 refused wherever an integer is
// wanted. txsh accepts values beyond 32 bits. Call/put codes without a variant fail the whole
// order, unlike side codes, which degrade.
TEST(FutOptOrder, ReadsEachValueByItsKind) {
    struct Row {
        const char* label;
        json extra;
        std::string expected;  // "ok" or the decoding text
    };
    const std::vector<Row> rows = {
        {"branch with a fraction", {{"comp", 64.5}}, "ok"},
        {"branch as text", {{"comp", "6460"}}, "invalid type: string \"6460\", expected f64"},
        {"expiry as text", {{"exdt", "202408"}}, "invalid type: string \"202408\", expected i64"},
        {"expiry with a fraction", {{"exdt", 202407.5}}, "invalid type: floating point `202407.5`, expected i64"},
        {"expiry too large", {{"exdt", 9223372036854775808u}},
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"function type as text", {{"_oxtp", "10"}}, "invalid type: string \"10\", expected i32"},
        {"domain with a fraction", {{"domn", 2.0}}, "invalid type: floating point `2`, expected i32"},
        {"date as a number", {{"date", 20240719}}, "invalid type: integer `20240719`, expected a string"},
        {"big lot count", {{"txsh", 3000000000}}, "ok"},
        {"big 32-bit lot count", {{"txvs", 3000000000}}, "invalid value: integer `3000000000`, expected i32"},
        {"call/put without a variant", {{"capu", 3}}, "3 parse CallPut to Enum error"},
        {"second leg call/put", {{"secp", 0}}, "0 parse CallPut to Enum error"},
        {"side without a variant", {{"losh", 3}, {"sels", 7}}, "ok"},
        {"header keys", {{"_c", 1}, {"_t", [] { return json::array(); }()}, {"U", "x"}}, "ok"},
        {"order lots before beyond 32 bits", {{"ttov", 3000000000}}, "invalid value: integer `3000000000`, expected i32"},
        {"branch null", {{"comp", nullptr}}, "invalid type: null, expected f64"},
        {"price as text", {{"txpr", "120"}}, "invalid type: string \"120\", expected f64"},
        {"session as text", {{"sess", "0"}}, "invalid type: string \"0\", expected i32"},
        {"message code as a number", {{"txec", 5}}, "invalid type: integer `5`, expected a string"},
        // Entries are read in key order: "date" sorts before "txpr".
        {"two bad values", {{"txpr", "x"}, {"date", 5}}, "invalid type: integer `5`, expected a string"},
        {"bad value and a missing key", {{"txpr", "x"}, {"sett", nullptr}}, "invalid type: null, expected a string"},
    };
    // nlohmann::json keeps object keys sorted, so entries reach the decoder in key order and the
    // first bad one stops it; in the last row sett, set to null, sorts before txpr and is the one
    // reported.
    for (const auto& row : rows) EXPECT_EQ(order_error(minimal_order(row.extra)), row.expected) << row.label;

    // Checks the converted values: the branch keeps its fraction as "64.5", a numeric exdt becomes
    // its digits, stpr 1850.0 divided by ten is 185.0, a null sesp leaves strike_price_leg2 empty,
    // a lot of three billion survives, and side codes 3 and 7 become UnSupported and UnDefined.
    const auto r = order_ok(minimal_order({{"comp", 64.5}, {"exdt", 20240719}, {"stpr", 1850.0}, {"sesp", nullptr},
                                           {"txsh", 3000000000}, {"losh", 3}, {"sels", 7}}));
    EXPECT_EQ(r.branch_no, "64.5");
    EXPECT_EQ(r.expiry_date, "20240719");
    EXPECT_EQ(r.strike_price, 185.0);
    EXPECT_EQ(r.strike_price_leg2, std::nullopt);
    EXPECT_EQ(r.lot, 3000000000);
    EXPECT_EQ(r.buy_sell, m::BSAction::UnSupported);
    EXPECT_EQ(r.buy_sell_leg2, m::BSAction::UnDefined);
}

// Any problem in the XBFTXSTTS holder leaves details empty rather than failing the order: the
// holder must be a map holding a list or an array of one list, and each step needs tttm and, in
// array form, exactly seven values.
TEST(FutOptOrder, HistoryProblemsNeverFailTheOrder) {
    struct Row {
        const char* label;
        const char* holder;
        std::optional<std::size_t> steps;
    };
    const std::vector<Row> rows = {
        {"empty list", R"({"XBFTXSTTS": []})", 0},
        {"empty holder", "{}", std::nullopt},
        {"null holder", "null", std::nullopt},
        {"inner null", R"({"XBFTXSTTS": null})", std::nullopt},
        {"step without time", R"({"XBFTXSTTS": [{"tttp": 50}]})", std::nullopt},
        {"holder as array", R"([[{"tttm": ""}]])", 1},
        {"step as array of 7", R"({"XBFTXSTTS": [[1, "t", 1, 2, 3.5, 4.5, "x"]]})", 1},
        {"step as array of 6", R"({"XBFTXSTTS": [[1, "t", 1, 2, 3.5, 4.5]]})", std::nullopt},
        {"step as array of 8", R"({"XBFTXSTTS": [[1, "t", 1, 2, 3.5, 4.5, "x", 1]]})", std::nullopt},
        {"holder as text", R"("x")", std::nullopt},
        {"holder as number", "5", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto r = order_ok(minimal_order({{"XBFTXSTTS", json::parse(row.holder)}}));
        // has_value is compared first, so an unexpectedly empty details is reported before it
        // would be dereferenced.
        ASSERT_EQ(r.details.has_value(), row.steps.has_value()) << row.label;
        if (row.steps) {
            EXPECT_EQ(r.details->size(), *row.steps) << row.label;
        }
    }
}

// Codes outside a known variant still decode, but each logs one line under the utils target naming
// the code and whether it is UnSupported or Undefined; the first row uses known codes and must log
// nothing.
TEST(FutOptOrder, OddEnumCodesGiveUnSupportedOrUnDefinedWithALogLine) {
    constexpr std::string_view target = "sdk_core::kestal::models::utils";
    struct Row {
        json extra;
        std::string log;  // "" for none
    };
    const std::vector<Row> rows = {
        {{{"txpt", 15}, {"ttpt", 21}, {"txcn", 10}, {"txtr", 2}}, ""},
        {{{"txpt", 1}}, "1, parse FutOptPriceType UnSupported Enum"},
        {{{"ttpt", 99}}, "99, parse FutOptPriceType Undefined Enum"},
        {{{"txcn", 100}}, "100, parse TimeInForce UnSupported Enum"},
        {{{"txcn", 5}}, "5, parse TimeInForce Undefined Enum"},
        {{{"txtr", 9}}, "9, parse FutOptOrderType UnSupported Enum"},
        {{{"txtr", 5}}, "5, parse FutOptOrderType Undefined Enum"},
        {{{"losh", 101}}, "101, parse BSAction UnSupported Enum"},
        {{{"sels", -1}}, "-1, parse BSAction Undefined Enum"},
    };
    // Lines are taken after every row, so each row's check covers only what its own decode logged.
    LogCapture capture;
    for (const auto& row : rows) {
        (void)order_ok(minimal_order(row.extra));
        const auto lines = capture.take();
        if (row.log.empty()) {
            EXPECT_TRUE(lines.empty()) << row.extra.dump();
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{std::string(target) + "|" + row.log}) << row.extra.dump();
        }
    }
    // By the rows above, txpt 15 is RangeMarket, while ttpt 1, txcn 100 and txtr 5 fall back to
    // their UnSupported and UnDefined values.
    const auto r = order_ok(minimal_order({{"txpt", 15}, {"ttpt", 1}, {"txcn", 100}, {"txtr", 5}}));
    EXPECT_EQ(r.price_type, m::FutOptPriceType::RangeMarket);
    EXPECT_EQ(r.after_price_type, m::FutOptPriceType::UnSupported);
    EXPECT_EQ(r.time_in_force, m::TimeInForce::UnSupported);
    EXPECT_EQ(r.order_type, m::FutOptOrderType::UnDefined);

}

// With txpr written twice, the record holds the later 2.5.
TEST(FutOptOrder, AKeyWrittenTwiceIsReadWithItsLastValue) {
    const auto r = order_ok(json::parse(
        R"({"domn": 2, "date": "d", "lino": 1, "txse": "1", "comp": 1, "sett": "s", "txpr": 1.5, "txpr": 2.5})"));
    EXPECT_EQ(r.price, 2.5);
}

// A history step is decoded on its own: only tttm is required and its name is matched
// case-sensitively, ttov and ttva accept values beyond 32 bits, and the positional form takes
// exactly seven slots, any of which but the time may be null.
TEST(FutOptOrder, HistoryStepsReadByTheirOwnRules) {
    struct Row {
        const char* label;
        const char* step;
        std::string expected;  // "ok" or the decoding text
    };
    const std::vector<Row> rows = {
        {"time only", R"({"tttm": ""})", "ok"},
        {"lots beyond 32 bits", R"({"tttm": "t", "ttov": 3000000000, "ttva": -3000000000})", "ok"},
        {"no time", R"({"tttp": 50})", "missing field `tttm`"},
        {"time null", R"({"tttm": null})", "invalid type: null, expected a string"},
        {"time in capitals", R"({"TTTM": "t"})", "missing field `tttm`"},
        {"type with a fraction", R"({"tttm": "t", "tttp": 1.5})", "invalid type: floating point `1.5`, expected i32"},
        {"price as text", R"({"tttm": "t", "ttor": "1"})", "invalid type: string \"1\", expected f64"},
        {"message as a number", R"({"tttm": "t", "ttck": 9090})", "invalid type: integer `9090`, expected a string"},
        {"array of 7", R"([null, "t", null, null, null, null, null])", "ok"},
        {"array of 6", R"([1, "t", 1, 2, 3.5, 4.5])",
         "invalid length 6, expected struct FutOptOrderDetailHidden with 7 elements"},
        {"array of 8", R"([1, "t", 1, 2, 3.5, 4.5, "x", 1])", "invalid length 8, expected fewer elements in array"},
        {"a number", "5", "invalid type: integer `5`, expected struct FutOptOrderDetailHidden"},
    };
    for (const auto& row : rows) {
        auto r = m::FutOptOrderDetailHidden::from_value(json::parse(row.step));
        EXPECT_EQ(r ? "ok" : r.error().message, row.expected) << row.label;
    }

    // A list fails on its first bad step; the array ["b", 1] fails on its first slot, tttp, which
    // must be an i32, before its short length is checked.
    auto two = m::FutOptOrderDetailHidden::list_from_value(json::parse(R"([{"tttm": "a"}, ["b", 1]])"));
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message, "invalid type: string \"b\", expected i32");
    // Positional slots run tttp, tttm, ttov, ttva, ttor, ttra, ttck, so the second element decodes
    // to type 30, time b, lots 1 and 2, prices 3 and 4 and message code 9090.
    auto listed = m::FutOptOrderDetailHidden::list_from_value(json::parse(R"([{"tttm": "a"}, [30, "b", 1, 2, 3, 4, "9090"]])"));
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, (std::vector<m::FutOptOrderDetailHidden>{
                           {std::nullopt, "a", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                           {30, "b", 1, 2, 3.0, 4.0, "9090"}}));
    // An object given where a list is expected is reported as a map.
    auto not_a_list = m::FutOptOrderDetailHidden::list_from_value(json::object());
    ASSERT_FALSE(not_a_list);
    EXPECT_EQ(not_a_list.error().message, "invalid type: map, expected a sequence");

    namespace o = m::futopt::order_result;
    struct HolderRow {
        const char* holder;
        std::string expected;
    };
    // The holder wrapper takes a map or an array of exactly one value, rejects null, needs its
    // inner XBFTXSTTS to be a list when it is not null, and ignores other keys.
    for (const auto& row : std::vector<HolderRow>{
             {"[]", "invalid length 0, expected struct Wrapper with 1 element"},
             {"[null, null]", "invalid length 2, expected fewer elements in array"},
             {"null", "invalid type: null, expected struct Wrapper"},
             {R"({"XBFTXSTTS": {}})", "invalid type: map, expected a sequence"},
             {R"({"other": 1, "XBFTXSTTS": null})", "ok"},
         }) {
        auto r = o::Wrapper::from_value(json::parse(row.holder));
        EXPECT_EQ(r ? "ok" : r.error().message, row.expected) << row.holder;
    }
}

// match_field gives a key's field index in declaration order and, for any key it does not know,
// the field count: 44 for orders, 7 for steps and 22 for fills. Matching is on exact bytes, so
// case changes, trailing spaces, prefixes and header keys all miss.
TEST(FutOptRecords, KeysMatchByteForByte) {
    using Order = m::FutOptOrderResultHidden;
    using Step = m::FutOptOrderDetailHidden;
    using Fill = m::FutOptFilledData;
    EXPECT_EQ(m::match_field<Order>("_oxtp"), 0u);
    EXPECT_EQ(m::match_field<Order>("sett"), 7u);
    EXPECT_EQ(m::match_field<Order>("ttck"), 42u);
    EXPECT_EQ(m::match_field<Order>("XBFTXSTTS"), 43u);
    for (const char* other : {"TXPR", "txpr ", "txp", "oxtp", "xbftxstts", "txen", "U", ""})
        EXPECT_EQ(m::match_field<Order>(other), 44u) << other;
    EXPECT_EQ(m::match_field<Step>("tttp"), 0u);
    EXPECT_EQ(m::match_field<Step>("ttck"), 6u);
    // ttec is not a step field, so it gets the no-match value 7, the count of a step's seven
    // fields.
    EXPECT_EQ(m::match_field<Step>("ttec"), 7u);
    EXPECT_EQ(m::match_field<Fill>("date"), 0u);
    EXPECT_EQ(m::match_field<Fill>("fxtm"), 13u);
    EXPECT_EQ(m::match_field<Fill>("sels"), 21u);
    for (const char* other : {"domn", "Date", "dat", "dates", "_c"}) EXPECT_EQ(m::match_field<Fill>(other), 22u) << other;
}

// market_type is derived from domn, lino and sess, a missing sess counting as 0: domn 2 with lino
// 1, 2, 31 or 32 gives Future, Option, FutureNight or OptionNight. The other combinations shown
// give UnSupported or UnDefined and log exactly one line under the order_result target, each with
// its own wording.
TEST(FutOptOrder, DerivesTheMarketTypeAndLogsOddCodes) {
    constexpr std::string_view target = "sdk_core::kestal::models::futopt::order_result";
    struct Row {
        json codes;
        FutOptMarketType expected;
        std::string log;
    };
    const std::vector<Row> rows = {
        {{{"domn", 2}, {"lino", 1}}, FutOptMarketType::Future, ""},
        {{{"domn", 2}, {"lino", 2}}, FutOptMarketType::Option, ""},
        {{{"domn", 2}, {"lino", 31}}, FutOptMarketType::FutureNight, ""},
        {{{"domn", 2}, {"lino", 32}, {"sess", 0}}, FutOptMarketType::OptionNight, ""},
        {{{"domn", 2}, {"lino", 1}, {"sess", 61}}, FutOptMarketType::UnSupported,
         "unsupported MarketType. domn=2, lino=1, sess=61"},
        {{{"domn", 9}, {"lino", 1}, {"sess", 50}}, FutOptMarketType::UnSupported,
         "unsupported MarketType. domn=9, lino=1, sess=50"},
        {{{"domn", 3}, {"lino", 1}}, FutOptMarketType::UnDefined, "undefined FutOptMarketType. domn=3, lino=1, sess=0"},
        {{{"domn", 2}, {"lino", 12}}, FutOptMarketType::UnSupported, "unsupported MarketType. domn=2, lino=12, sess=0"},
        {{{"domn", 2}, {"lino", 11}, {"sess", 1}}, FutOptMarketType::UnSupported,
         "unsupported MarketType. domn=2, lino=11, sess=1"},
        {{{"domn", 2}, {"lino", 0}}, FutOptMarketType::UnDefined, "undefined FutOptMarketType. domn=2, lino=0, sess=0"},
        {{{"domn", 1}, {"lino", 1}}, FutOptMarketType::UnDefined, "undefined FutOptMarketType. domn=1, lino=1, sess=0"},
    };
    LogCapture capture;
    for (const auto& row : rows) {
        EXPECT_EQ(order_ok(minimal_order(row.codes)).market_type, row.expected) << row.codes.dump();
        const auto lines = capture.take();
        if (row.log.empty()) {
            EXPECT_TRUE(lines.empty()) << row.codes.dump();
        } else {
            // ASSERT rather than EXPECT, so lines[0] is never read from an empty capture.
            ASSERT_EQ(lines.size(), 1u) << row.codes.dump();
            EXPECT_EQ(lines[0], std::string(target) + "|" + row.log);
        }
    }
}

// Status comes from ttst when present, with 14 and 24 becoming 4 while 10, -4 and 30 are kept, and
// otherwise from txst; is_pre_order is true only when txst is 0. last_time is tttm whenever that
// key exists, even if empty, otherwise txtm, otherwise empty text. error_message takes txec when
// present, even if empty, otherwise ttec, except that a ttck of exactly 9090 replaces it with
// kStabilised; 09090, 9090 with a trailing space and 909 do not.
TEST(FutOptOrder, DerivesStatusTimesAndMessages) {
    struct Row {
        json extra;
        std::optional<std::int32_t> status;
        bool pre_order;
        std::string last_time;
        std::optional<std::string> error_message;
    };
    const std::vector<Row> rows = {
        {{{"ttst", 14}}, 4, false, "", std::nullopt},
        {{{"ttst", 10}}, 10, false, "", std::nullopt},
        {{{"ttst", -4}}, -4, false, "", std::nullopt},
        {{{"ttst", 30}, {"txst", 0}}, 30, true, "", std::nullopt},
        {{{"txst", 0}}, 0, true, "", std::nullopt},
        {{{"txst", 5}}, 5, false, "", std::nullopt},
        {json::object(), std::nullopt, false, "", std::nullopt},
        {{{"tttm", ""}, {"txtm", "2"}}, std::nullopt, false, "", std::nullopt},
        {{{"txtm", "2"}}, std::nullopt, false, "2", std::nullopt},
        {{{"txec", ""}, {"ttec", "B"}}, std::nullopt, false, "", ""},
        {{{"ttec", "B"}}, std::nullopt, false, "", "B"},
        {{{"txec", "A"}, {"ttck", "9090"}}, std::nullopt, false, "", kStabilised},
        {{{"ttck", "9090"}}, std::nullopt, false, "", kStabilised},
        {{{"txec", "A"}, {"ttck", "09090"}}, std::nullopt, false, "", "A"},
        {{{"txec", "A"}, {"ttck", "9090 "}}, std::nullopt, false, "", "A"},
        {{{"ttck", "909"}}, std::nullopt, false, "", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto r = order_ok(minimal_order(row.extra));
        EXPECT_EQ(r.status, row.status) << row.extra.dump();
        EXPECT_EQ(r.is_pre_order, row.pre_order) << row.extra.dump();
        EXPECT_EQ(r.last_time, row.last_time) << row.extra.dump();
        EXPECT_EQ(r.error_message, row.error_message) << row.extra.dump();
    }
    // The order's message does not come from its steps.
    const auto r = order_ok(minimal_order({{"XBFTXSTTS", {{"XBFTXSTTS", {{{"tttm", "t"}, {"ttck", "9090"}}}}}}}));
    EXPECT_EQ(r.error_message, std::nullopt);
    ASSERT_TRUE(r.details);
    // The step decodes its own 9090 into a message even though the order's message stays empty.
    EXPECT_EQ(r.details->at(0).error_message, kStabilised);
}

// from_hidden turns amounts into per-lot prices only for fill steps (type 50): before_price is
// ttor over ttov and after_price is ttra over ttva, so 2100 over 4 lots gives 525. A zero lot
// count gives an empty price, a missing ttva leaves ttra as it is, and filled_money is ttra.
// Cancel steps (type 30) and steps with no type keep ttor and ttra unchanged and have no filled
// money. Of the codes shown, only 9090 yields a message.
TEST(FutOptOrder, FillStepsCarryAmountsPerLot) {
    struct Row {
        const char* label;
        m::FutOptOrderDetailHidden step;
        std::optional<double> before, after, money;
        std::optional<std::string> message;
    };
    const std::vector<Row> rows = {
        {"fill", {50, "t", 2, std::nullopt, 1000.0, 2100.0, std::nullopt}, 500.0, 2100.0, 2100.0, std::nullopt},
        // No lots, no price per lot (rather than an infinity or NaN).
        {"fill, zero lots before", {50, "t", 0, 4, 1000.0, 2100.0, "x"}, std::nullopt, 525.0, 2100.0, std::nullopt},
        {"fill, zero lots after", {50, "t", 3, 0, 0.0, 2100.0, std::nullopt}, 0.0, std::nullopt, 2100.0,
         std::nullopt},
        {"fill, zero lots, zero amounts", {50, "t", 0, 0, 0.0, 0.0, std::nullopt}, std::nullopt, std::nullopt, 0.0,
         std::nullopt},
        {"cancel, zero lots", {30, "t", 0, 0, 1000.0, 2100.0, std::nullopt}, 1000.0, 2100.0, std::nullopt,
         std::nullopt},
        {"cancel", {30, "t", 2, 1, 1000.0, 2100.0, "9090"}, 1000.0, 2100.0, std::nullopt, kStabilised},
        {"no type", {std::nullopt, "t", 2, 1, std::nullopt, 5.0, "9091"}, std::nullopt, 5.0, std::nullopt,
         std::nullopt},
    };
    for (const auto& row : rows) {
        const auto d = m::FutOptOrderDetail::from_hidden(row.step);
        EXPECT_EQ(d.before_price, row.before) << row.label;
        EXPECT_EQ(d.after_price, row.after) << row.label;
        EXPECT_EQ(d.filled_money, row.money) << row.label;
        EXPECT_EQ(d.error_message, row.message) << row.label;
        // Lot counts are copied unchanged whatever the step type.
        EXPECT_EQ(d.before_lot, row.step.ttov) << row.label;
        EXPECT_EQ(d.after_lot, row.step.ttva) << row.label;
    }
}

// The text form prints details as a list nested one level deeper: an empty one as [], and each
// record inside it indented by eight spaces with its fields at twelve; empty optionals such as
// function_type print as None.
TEST(FutOptOrder, TextFormNestsTheHistory) {
    auto r = order_ok(minimal_order({{"XBFTXSTTS", {{"XBFTXSTTS", json::array()}}}}));
    auto text = m::text_form::multi_line(r);
    EXPECT_NE(text.find("\n    details: [],\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("FutOptOrderResult {\n    function_type: None,\n    date: \"20240719\",\n")) << text;
    EXPECT_TRUE(text.ends_with("\n    error_message: None,\n}")) << text;

    // Adds a cancel step by hand so the nested record form can be checked.
    r.details->push_back({30, "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt});
    text = m::text_form::multi_line(r);
    EXPECT_NE(text.find("\n    details: [\n        FutOptOrderDetail {\n"
                        "            function_type: 30,\n"
                        "            modified_time: \"t\",\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("            error_message: None,\n        },\n    ],\n"), std::string::npos)
        << text;
}

// ---------------------------------------------------------------------------
// Fills.

const char* const kFillBody = R"({
    "_c": "P", "_t": "N", "U": "a.b.XBFTXFIL", "domn": 2,
    "date": "20240719", "comp": 6460, "sett": "7654321", "comm": "k0001", "symb": "TXO", "losh": 2, "txtr": 1,
    "txse": "A0001", "clor": "me", "fxse": "F01", "agpr": 17500, "agsh": 2, "fxpr": 17500.5, "fxtm": "091500",
    "exdt": 202408, "stpr": 175000, "capu": 2, "sesy": "TXO2", "seed": 202409, "sesp": 1855, "secp": 1, "sels": 1
})";

// The record kFillBody must decode to, in field order: stpr 175000 and sesp 1855 are divided by
// ten to 17500.0 and 185.5, exdt and seed become text, capu 2 and secp 1 give Put and Call, losh 2
// and sels 1 give Sell and Buy, txtr 1 gives Close, and agpr 17500 stays 17500.0 without division.
m::FutOptFilledData expected_fill() {
    return {"20240719", "6460",    "7654321",        "k0001",  "TXO",    m::BSAction::Sell, m::FutOptOrderType::Close,
            "A0001",    "me",      "F01",            17500.0,  2,        17500.5,           "091500",
            "202408",   17500.0,   m::CallPut::Put,  "TXO2",   "202409", 185.5,             m::CallPut::Call,
            m::BSAction::Buy};
}

// The twelve keys a fill cannot lack, given the smallest valid values; with only these present the
// fill still decodes, so every other key is optional.
const json kRequired = json::parse(R"({"date": "d", "comp": 1, "sett": "s", "comm": "c", "symb": "y", "losh": 1,
    "txtr": 0, "fxse": "f", "agpr": 1, "agsh": 1, "fxpr": 1, "fxtm": "t"})");

std::string fill_error(const json& body) {
    auto r = m::FutOptFilledData::from_value(body);
    return r ? "ok" : r.error().message;
}

// domn and the header keys are not among the twenty-two fields and are skipped.
TEST(FutOptFill, ReadsAPushedFillOfTwentyTwoKeys) {
    auto r = m::FutOptFilledData::from_value(json::parse(kFillBody));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, expected_fill());
}

// A missing optional key and one set to null decode to the same record; with sels absent,
// buy_sell_leg2 is empty rather than UnDefined.
TEST(FutOptFill, OptionalKeysMissingOrNullAreAbsent) {
    auto bare = m::FutOptFilledData::from_value(kRequired);
    ASSERT_TRUE(bare) << bare.error().message;
    auto nulls = m::FutOptFilledData::from_value(with(kRequired, {{"txse", nullptr}, {"clor", nullptr},
                                                                 {"sesy", nullptr}, {"exdt", nullptr},
                                                                 {"stpr", nullptr}, {"capu", nullptr}}));
    ASSERT_TRUE(nulls) << nulls.error().message;
    EXPECT_EQ(*bare, *nulls);
    EXPECT_EQ(bare->seq_no, std::nullopt);
    EXPECT_EQ(bare->call_put, std::nullopt);
    EXPECT_EQ(bare->buy_sell_leg2, std::nullopt);
}

// Fill decoding follows the same rules as the order: comp takes any number, agsh takes an i32 up
// to 2147483647, capu without a variant fails while losh 3 passes, and a value error is reported
// before a missing key.
TEST(FutOptFill, ReportsTheDecodingTexts) {
    struct Row {
        const char* label;
        json input;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"branch with a fraction", with(kRequired, {{"comp", 6460.5}}), "ok"},
        {"branch as text", with(kRequired, {{"comp", "6460"}}), "invalid type: string \"6460\", expected f64"},
        {"expiry with a fraction", with(kRequired, {{"exdt", 202408.0}}),
         "invalid type: floating point `202408`, expected i64"},
        {"lots at the limit", with(kRequired, {{"agsh", 2147483647}}), "ok"},
        {"lots beyond the limit", with(kRequired, {{"agsh", 2147483648}}),
         "invalid value: integer `2147483648`, expected i32"},
        {"lots with a fraction", with(kRequired, {{"agsh", 3.0}}), "invalid type: floating point `3`, expected i32"},
        {"call/put without a variant", with(kRequired, {{"capu", 3}}), "3 parse CallPut to Enum error"},
        {"side without a variant", with(kRequired, {{"losh", 3}}), "ok"},
        {"date and time missing", without(kRequired, {"date", "fxtm"}), "missing field `date`"},
        {"bad price before missing date", with(without(kRequired, {"date"}), {{"agpr", "1"}}),
         "invalid type: string \"1\", expected f64"},
        {"required null", with(kRequired, {{"fxse", nullptr}}), "invalid type: null, expected a string"},
        {"order type null", with(kRequired, {{"txtr", nullptr}}), "invalid type: null, expected i64"},
    };
    for (const auto& row : rows) EXPECT_EQ(fill_error(row.input), row.expected) << row.label;

    // Unknown keys of any length, and their values, are skipped unread.
    EXPECT_EQ(fill_error(with(kRequired, {{"XBFTXSTTS", {{"deep", {1, 2, {{"x", nullptr}}}}}}, {"dat", "5"},
                                          {"zzzzz", 1.5}})),
              "ok");
    // seed and losh are i64, so one past the i64 maximum is refused; txtr refuses even a
    // whole-valued float.
    EXPECT_EQ(fill_error(with(kRequired, {{"seed", 9223372036854775808u}})),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(fill_error(with(kRequired, {{"losh", 9223372036854775808u}})),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(fill_error(with(kRequired, {{"txtr", 1.0}})), "invalid type: floating point `1`, expected i64");
    EXPECT_EQ(fill_error(json("x")), "invalid type: string \"x\", expected struct FutOptFilledData");

    // Removing each required key on its own must name exactly that key.
    for (const auto& key : kRequired.items())
        EXPECT_EQ(fill_error(without(kRequired, {key.key().c_str()})), "missing field `" + key.key() + "`");

    // losh 7 and txtr 3 give UnDefined and UnSupported, the branch keeps its fraction, and stpr
    // 175000 is divided by ten while agpr 17500 is not.
    auto r = m::FutOptFilledData::from_value(with(kRequired, {{"losh", 7}, {"txtr", 3}, {"comp", 6460.5},
                                                             {"stpr", 175000}, {"agpr", 17500}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->buy_sell, m::BSAction::UnDefined);
    EXPECT_EQ(r->order_type, m::FutOptOrderType::UnSupported);
    EXPECT_EQ(r->branch_no, "6460.5");
    EXPECT_EQ(r->strike_price, 17500.0);
    EXPECT_EQ(r->filled_avg_price, 17500.0);
}

// Optional numbers print bare, so strike_price shows 17500 with no Some and no decimal, while the
// non-optional filled_avg_price keeps 17500.0; a cleared optional prints None.
TEST(FutOptFill, TextFormShowsOptionalsBare) {
    auto fill = expected_fill();
    fill.call_put_leg2.reset();
    const auto text = m::text_form::multi_line(fill);
    EXPECT_TRUE(text.starts_with("FutOptFilledData {\n    date: \"20240719\",\n")) << text;
    EXPECT_TRUE(text.ends_with("\n}")) << text;
    for (const char* part : {"\n    buy_sell: Sell,\n", "\n    strike_price: 17500,\n",
                             "\n    call_put_leg2: None,\n", "\n    filled_lot: 2,\n",
                             "\n    filled_avg_price: 17500.0,\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // Clearing strike_price shows its None form.
    fill.strike_price.reset();
    EXPECT_NE(m::text_form::multi_line(fill).find("\n    strike_price: None,\n"), std::string::npos);
}

}  // namespace
