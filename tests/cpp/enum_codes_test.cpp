// Wire codes of the order vocabulary: what each value is written as, what
// each received integer is read as, and the log lines of unknown codes.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/logger.hpp"
#include "kestal/models/utils.hpp"
#include "log_capture.hpp"

namespace {

namespace m = sdk_core::kestal::models;
namespace u = sdk_core::kestal::models::utils;
namespace logger = sdk_core::kestal::logger;
using nlohmann::json;

using kv_test::LogCapture;

// ---------------------------------------------------------------------------
// Sent codes.

struct SentRow {
    std::string value;     // enum and variant, for the failure message
    json serialized;       // serialize(value)
    json assigned;         // the value assigned into a JSON object member
    std::string expected;  // the code text
};

// Builds one row for value v of enum E by two routes: m::serialize directly, and assignment into a
// JSON object member, which goes through the enum's JSON conversion. The label joins
// EnumNames<E>::type_name and debug_name, e.g. "BSAction::Buy", so a failing row names its value.
template <class E> SentRow sent(E v, std::string expected) {
    json obj;
    obj["k"] = v;
    return {std::string(m::EnumNames<E>::type_name) + "::" + std::string(m::debug_name(v)), m::serialize(v),
            obj["k"], std::move(expected)};
}

// The table shows that codes are not one-to-one: MarketType Odd, IntradayOdd and EmgOdd all send
// "20", and Common and Emg both send "0". UnSupported and UnDefined of every enum send their own
// names rather than a number. Numeric codes go out as JSON strings, e.g. BSAction::Sell as "2",
// not the number 2.
TEST(EnumCodes, EveryRequestEnumIsWrittenAsTheJsonStringOfItsCode) {
    using enum m::BSAction;
    const std::vector<SentRow> rows = {
        sent(Buy, "1"), sent(Sell, "2"), sent(UnSupported, "UnSupported"), sent(UnDefined, "UnDefined"),
        sent(m::TimeInForce::ROD, "0"), sent(m::TimeInForce::FOK, "10"), sent(m::TimeInForce::IOC, "20"),
        sent(m::TimeInForce::UnSupported, "UnSupported"), sent(m::TimeInForce::UnDefined, "UnDefined"),
        sent(m::OrderType::Stock, "0"), sent(m::OrderType::Margin, "3"), sent(m::OrderType::Short, "4"),
        sent(m::OrderType::SBL, "6"), sent(m::OrderType::DayTrade, "10"),
        sent(m::OrderType::UnSupported, "UnSupported"), sent(m::OrderType::UnDefined, "UnDefined"),
        sent(m::PriceType::Limit, "0"), sent(m::PriceType::Market, "10"), sent(m::PriceType::LimitUp, "1"),
        sent(m::PriceType::LimitDown, "2"), sent(m::PriceType::Reference, "21"),
        sent(m::PriceType::UnSupported, "UnSupported"), sent(m::PriceType::UnDefined, "UnDefined"),
        sent(m::MarketType::Common, "0"), sent(m::MarketType::Fixing, "30"), sent(m::MarketType::Odd, "20"),
        sent(m::MarketType::IntradayOdd, "20"), sent(m::MarketType::Emg, "0"), sent(m::MarketType::EmgOdd, "20"),
        sent(m::MarketType::UnSupported, "UnSupported"), sent(m::MarketType::UnDefined, "UnDefined"),
        sent(m::FunctionType::NewOrder, "0"), sent(m::FunctionType::ModifyPrice, "15"),
        sent(m::FunctionType::ModifyQuantity, "20"), sent(m::FunctionType::CancelOrder, "30"),
        sent(m::FunctionType::BatchOrderList, "120"), sent(m::FunctionType::BatchOrderDetail, "100"),
        sent(m::FunctionType::EstimateMargin, "600"), sent(m::FunctionType::UnSupported, "UnSupported"),
        sent(m::FunctionType::UnDefined, "UnDefined"),
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        // ASSERT_TRUE returns from the whole test, not just this iteration, so a non-string code
        // stops the remaining rows and get<std::string> below is never reached with a non-string.
        ASSERT_TRUE(r.serialized.is_string());
        EXPECT_EQ(r.serialized.get<std::string>(), r.expected);
        // Assigned into a request, the value is its code, never its ordinal.
        EXPECT_EQ(r.assigned, r.serialized);
        // Written into JSON text the code stands between double quotes.
        EXPECT_EQ(r.serialized.dump(), "\"" + r.expected + "\"");
    }
}

// fmt_code gives plain text rather than JSON. Operator codes are digits with gaps (1, 2, 5, 6) and
// TriggerContent codes are two letters. The static_assert shows fmt_code is usable in constant
// expressions.
TEST(EnumCodes, TriggerOperatorAndContentHavePlainTextCodes) {
    using m::fmt_code;
    EXPECT_EQ(fmt_code(m::Operator::GreaterThanOrEqual), "1");
    EXPECT_EQ(fmt_code(m::Operator::LessThanOrEqual), "2");
    EXPECT_EQ(fmt_code(m::Operator::GreaterThan), "5");
    EXPECT_EQ(fmt_code(m::Operator::LessThan), "6");
    EXPECT_EQ(fmt_code(m::TriggerContent::BidPrice), "BP");
    EXPECT_EQ(fmt_code(m::TriggerContent::AskPrice), "SP");
    EXPECT_EQ(fmt_code(m::TriggerContent::MatchedPrice), "MP");
    EXPECT_EQ(fmt_code(m::TriggerContent::TotalQuantity), "TQ");
    EXPECT_EQ(fmt_code(m::TriggerContent::Time), "TT");
    static_assert(fmt_code(m::Operator::LessThan) == "6");
}

// ---------------------------------------------------------------------------
// Received codes.

// A reader under test, its outcome written as text: the variant's name,
// "absent", or "error: " and the message.
using Outcome = std::function<std::string(const json&)>;

// Turns a reader's result into outcome text: the error message prefixed with "error: " when
// decoding failed, else the variant's debug name.
template <class E> std::string text_of(const m::Decoded<E>& r) {
    if (!r) return "error: " + r.error().message;
    return std::string(m::debug_name(*r));
}
// Chosen over the plain overload for optional results because it is the more specialized template.
// It adds "absent" for a successful read with no value, e.g. opt_bs_action on null.
template <class E> std::string text_of(const m::Decoded<std::optional<E>>& r) {
    if (!r) return "error: " + r.error().message;
    if (!*r) return "absent";
    return std::string(m::debug_name(**r));
}
// Wraps any reader taking a json into an Outcome. The reader is captured by value, so a function
// name passed here is stored as a function pointer.
template <class R> Outcome outcome(R reader) {
    return [reader](const json& v) { return text_of(reader(v)); };
}

// One row of the received-code table: a reader label for the trace, the wrapped reader, its JSON
// input, the expected outcome text and the expected log message.
struct ReadRow {
    const char* reader_name;
    Outcome read;
    json input;
    std::string expected;  // outcome text
    std::string log;       // the one Info line expected, or empty for none
};

// Every reader except call/put follows one pattern. A known integer gives its variant and logs
// nothing. An integer from the enum's UnSupported set gives UnSupported and logs "<n>, parse
// <Enum> UnSupported Enum". Any other integer gives UnDefined and logs "... Undefined Enum". For
// example, bs_action reads 3 as UnSupported but opt_bs_action reads 4 as UnDefined. Null is an
// error for the non-optional readers and "absent" for the optional ones.
TEST(EnumCodes, ReceivedIntegersMapToVariantsAndUnknownOnesAreLogged) {
    const auto bs = outcome(u::deserialize_bs_action);
    const auto opt_bs = outcome(u::deserialize_opt_bs_action);
    const auto ot = outcome(u::deserialize_order_type);
    const auto opt_ot = outcome(u::deserialize_opt_order_type);
    const auto opt_pt = outcome(u::deserialize_opt_price_type);
    const auto opt_tif = outcome(u::deserialize_opt_time_in_force);
    const auto fot = outcome(u::deserialize_futopt_order_type);
    const auto opt_fot = outcome(u::deserialize_opt_futopt_order_type);
    const auto opt_fpt = outcome(u::deserialize_opt_futopt_price_type);
    const auto opt_cp = outcome(u::deserialize_opt_call_put);

    // The int64 minimum row shows that the logged number is printed in full, e.g.
    // -9223372036854775808.
    const std::vector<ReadRow> rows = {
        {"bs_action", bs, 1, "Buy", ""},
        {"bs_action", bs, 2, "Sell", ""},
        {"bs_action", bs, 3, "UnSupported", "3, parse BSAction UnSupported Enum"},
        {"bs_action", bs, 11, "UnSupported", "11, parse BSAction UnSupported Enum"},
        {"bs_action", bs, 12, "UnSupported", "12, parse BSAction UnSupported Enum"},
        {"bs_action", bs, 101, "UnSupported", "101, parse BSAction UnSupported Enum"},
        {"bs_action", bs, 102, "UnSupported", "102, parse BSAction UnSupported Enum"},
        {"bs_action", bs, 0, "UnDefined", "0, parse BSAction Undefined Enum"},
        {"bs_action", bs, -1, "UnDefined", "-1, parse BSAction Undefined Enum"},
        {"bs_action", bs, json(-9223372036854775807LL - 1), "UnDefined",
         "-9223372036854775808, parse BSAction Undefined Enum"},
        {"opt_bs_action", opt_bs, 2, "Sell", ""},
        {"opt_bs_action", opt_bs, nullptr, "absent", ""},
        {"opt_bs_action", opt_bs, 4, "UnDefined", "4, parse BSAction Undefined Enum"},

        {"order_type", ot, 0, "Stock", ""},
        {"order_type", ot, 3, "Margin", ""},
        {"order_type", ot, 4, "Short", ""},
        {"order_type", ot, 6, "SBL", ""},
        {"order_type", ot, 10, "DayTrade", ""},
        {"order_type", ot, 5, "UnSupported", "5, parse OrderType UnSupported Enum"},
        {"order_type", ot, 13, "UnSupported", "13, parse OrderType UnSupported Enum"},
        {"order_type", ot, 14, "UnSupported", "14, parse OrderType UnSupported Enum"},
        {"order_type", ot, 1, "UnDefined", "1, parse OrderType Undefined Enum"},
        {"order_type", ot, nullptr, "error: invalid type: null, expected i64", ""},
        {"opt_order_type", opt_ot, nullptr, "absent", ""},
        {"opt_order_type", opt_ot, 6, "SBL", ""},

        {"opt_price_type", opt_pt, 0, "Limit", ""},
        {"opt_price_type", opt_pt, 10, "Market", ""},
        {"opt_price_type", opt_pt, 1, "LimitUp", ""},
        {"opt_price_type", opt_pt, 2, "LimitDown", ""},
        {"opt_price_type", opt_pt, 21, "Reference", ""},
        {"opt_price_type", opt_pt, 15, "UnSupported", "15, parse PriceType UnSupported Enum"},
        {"opt_price_type", opt_pt, 40, "UnSupported", "40, parse PriceType UnSupported Enum"},
        {"opt_price_type", opt_pt, 41, "UnSupported", "41, parse PriceType UnSupported Enum"},
        {"opt_price_type", opt_pt, 20, "UnDefined", "20, parse PriceType Undefined Enum"},
        {"opt_price_type", opt_pt, nullptr, "absent", ""},

        {"opt_time_in_force", opt_tif, 0, "ROD", ""},
        {"opt_time_in_force", opt_tif, 10, "FOK", ""},
        {"opt_time_in_force", opt_tif, 20, "IOC", ""},
        {"opt_time_in_force", opt_tif, 100, "UnSupported", "100, parse TimeInForce UnSupported Enum"},
        {"opt_time_in_force", opt_tif, 30, "UnDefined", "30, parse TimeInForce Undefined Enum"},
        {"opt_time_in_force", opt_tif, nullptr, "absent", ""},

        {"futopt_order_type", fot, 0, "New", ""},
        {"futopt_order_type", fot, 1, "Close", ""},
        {"futopt_order_type", fot, 2, "Auto", ""},
        {"futopt_order_type", fot, 4, "FdayTrade", ""},
        {"futopt_order_type", fot, 3, "UnSupported", "3, parse FutOptOrderType UnSupported Enum"},
        {"futopt_order_type", fot, 9, "UnSupported", "9, parse FutOptOrderType UnSupported Enum"},
        {"futopt_order_type", fot, 5, "UnDefined", "5, parse FutOptOrderType Undefined Enum"},
        {"futopt_order_type", fot, nullptr, "error: invalid type: null, expected i64", ""},
        {"opt_futopt_order_type", opt_fot, nullptr, "absent", ""},
        {"opt_futopt_order_type", opt_fot, 4, "FdayTrade", ""},

        {"opt_futopt_price_type", opt_fpt, 0, "Limit", ""},
        {"opt_futopt_price_type", opt_fpt, 10, "Market", ""},
        {"opt_futopt_price_type", opt_fpt, 15, "RangeMarket", ""},
        {"opt_futopt_price_type", opt_fpt, 21, "Reference", ""},
        {"opt_futopt_price_type", opt_fpt, 1, "UnSupported", "1, parse FutOptPriceType UnSupported Enum"},
        {"opt_futopt_price_type", opt_fpt, 2, "UnSupported", "2, parse FutOptPriceType UnSupported Enum"},
        {"opt_futopt_price_type", opt_fpt, 40, "UnSupported", "40, parse FutOptPriceType UnSupported Enum"},
        {"opt_futopt_price_type", opt_fpt, 41, "UnSupported", "41, parse FutOptPriceType UnSupported Enum"},
        {"opt_futopt_price_type", opt_fpt, -7, "UnDefined", "-7, parse FutOptPriceType Undefined Enum"},
        {"opt_futopt_price_type", opt_fpt, nullptr, "absent", ""},

        {"opt_call_put", opt_cp, 1, "Call", ""},
        {"opt_call_put", opt_cp, 2, "Put", ""},
        {"opt_call_put", opt_cp, nullptr, "absent", ""},
        // A call/put code that names no variant fails the record, unlogged.
        {"opt_call_put", opt_cp, 3, "error: 3 parse CallPut to Enum error", ""},
        {"opt_call_put", opt_cp, 0, "error: 0 parse CallPut to Enum error", ""},
        {"opt_call_put", opt_cp, -2, "error: -2 parse CallPut to Enum error", ""},
    };

    // Capture starts before the first read. take_lines is called after every row so that each row
    // is judged on the lines its own read produced.
    LogCapture logs;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.reader_name) + " on " + r.input.dump());
        EXPECT_EQ(r.read(r.input), r.expected);
        const auto lines = logs.take_lines();
        if (r.log.empty()) {
            // gtest builds the streamed message only when the expectation fails, so front() is
            // reached only when at least one line exists.
            EXPECT_TRUE(lines.empty()) << lines.front().message;
        } else {
            // ASSERT stops the test on a wrong count, so lines[0] below always exists.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, logger::Level::Info);
            // Unknown codes are logged at Info, with the utils module path as the target.
            EXPECT_EQ(lines[0].target, "sdk_core::kestal::models::utils");
            EXPECT_EQ(lines[0].message, r.log);
        }
    }
}

// Each of the ten readers must reject each of the seven inputs with the same message, 70 checks in
// all. 1.0 is refused even though its value is integral. 2^63, one past the int64 maximum, fails
// as an invalid value rather than an invalid type. Null is left out because the optional readers
// accept it.
TEST(EnumCodes, ReadersAcceptOnlyJsonIntegers) {
    const std::vector<std::pair<json, std::string>> wrong = {
        {"1", "invalid type: string \"1\", expected i64"},
        {1.0, "invalid type: floating point `1`, expected i64"},
        {2.5, "invalid type: floating point `2.5`, expected i64"},
        {true, "invalid type: boolean `true`, expected i64"},
        {json::array({1}), "invalid type: sequence, expected i64"},
        {json::object({{"losh", 1}}), "invalid type: map, expected i64"},
        {json(9223372036854775808ULL), "invalid value: integer `9223372036854775808`, expected i64"},
    };
    const std::vector<std::pair<const char*, Outcome>> readers = {
        {"bs_action", outcome(u::deserialize_bs_action)},
        {"opt_bs_action", outcome(u::deserialize_opt_bs_action)},
        {"order_type", outcome(u::deserialize_order_type)},
        {"opt_order_type", outcome(u::deserialize_opt_order_type)},
        {"opt_price_type", outcome(u::deserialize_opt_price_type)},
        {"opt_time_in_force", outcome(u::deserialize_opt_time_in_force)},
        {"futopt_order_type", outcome(u::deserialize_futopt_order_type)},
        {"opt_futopt_order_type", outcome(u::deserialize_opt_futopt_order_type)},
        {"opt_futopt_price_type", outcome(u::deserialize_opt_futopt_price_type)},
        {"opt_call_put", outcome(u::deserialize_opt_call_put)},
    };
    LogCapture logs;
    for (const auto& [name, read] : readers)
        for (const auto& [input, message] : wrong) {
            SCOPED_TRACE(std::string(name) + " on " + input.dump());
            EXPECT_EQ(read(input), "error: " + message);
        }
    // No rejected input may log; only decoded unknown integers do.
    EXPECT_TRUE(logs.take_lines().empty());
}

// deserialize_opt_tenths takes any JSON number, integer or floating, and divides it by ten: 1234
// gives 123.4, 2.5 gives 0.25 and -15 gives -1.5. Unlike the enum readers it accepts the uint64
// maximum, because the result is a double. Null is a successful read with no value. Strings,
// booleans and arrays fail with an "expected f64" message.
TEST(EnumCodes, TenthsAreAnyNumberDividedByTen) {
    struct Row {
        json input;
        // Unused on error rows. On a success row, nullopt means the read must return no value.
        std::optional<double> expected;
        std::string error;
    };
    const std::vector<Row> rows = {
        {5, 0.5, ""},
        {-15, -1.5, ""},
        {2.5, 0.25, ""},
        {1234, 123.4, ""},
        {0, 0.0, ""},
        {json(18446744073709551615ULL), 18446744073709551615.0 / 10.0, ""},
        {nullptr, std::nullopt, ""},
        {"5", std::nullopt, "invalid type: string \"5\", expected f64"},
        {false, std::nullopt, "invalid type: boolean `false`, expected f64"},
        {json::array(), std::nullopt, "invalid type: sequence, expected f64"},
    };
    LogCapture logs;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input.dump());
        const auto got = u::deserialize_opt_tenths(r.input);
        // A non-empty error marks a row that must fail; continue skips the value check.
        if (!r.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, r.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error().message;
        // This is an exact double comparison, so the reader's result must equal the row's literal
        // exactly. A nullopt expectation matches only an empty result.
        EXPECT_EQ(*got, r.expected);
    }
    // Reading tenths never logs, even on failure.
    EXPECT_TRUE(logs.take_lines().empty());
}

}  // namespace
