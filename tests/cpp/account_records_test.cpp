// Records of the account queries: inventory and unrealized lines with their
// decoding texts, realized lines and their summary (grouping, weighted
// price, checked sums), settlement days with their computed totals and
// checked arithmetic, the maintenance data (header fallbacks, detail lines,
// a summary that must read) and the bank balance.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json_edits.hpp"
#include "kestal/models/stock/bank_remain.hpp"
#include "kestal/models/stock/inventory.hpp"
#include "kestal/models/stock/maintenance.hpp"
#include "kestal/models/stock/realized.hpp"
#include "kestal/models/stock/settlement.hpp"

namespace {

namespace m = sdk_core::kestal::models;
using sdk_core::kestal::Error;
using sdk_core::kestal::MessageError;
using sdk_core::kestal::Result;
using sdk_core::kestal::SdkError;
using kv_test::with;
using kv_test::without;
using nlohmann::json;
using Kind = SdkError::Kind;

// These i64 edges push each settlement sum one step past its range, and also check values kept
// right at the edge.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// What a failed result reports: the SdkError kind and its text, or the plain
// text of a message failure.
struct Failure {
    // A nullopt kind marks either a MessageError or a success. A success carries the text
    // "succeeded", so it never equals an expected failure.
    std::optional<Kind> kind;
    std::string text;
    // The defaulted comparison lets EXPECT_EQ compare kind and text together. The operator<< below
    // gives gtest a readable form of both.
    bool operator==(const Failure&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << (f.kind ? SdkError::of(*f.kind).debug() : std::string("message")) << ": " << f.text;
}

// The checks run in order: success first, then an SdkError (its kind and err text), then a
// MessageError (text only). Any other error yields its debug text with no kind.
template <class T> Failure failure_of(const Result<T>& r) {
    if (r) return {std::nullopt, "succeeded"};
    if (const auto* e = r.error().template get<SdkError>()) return {e->kind, e->err};
    if (const auto* e = r.error().template get<MessageError>()) return {std::nullopt, e->text};
    return {std::nullopt, r.error().debug()};
}

Failure parse_failure(std::string text) { return {Kind::ResponseParseError, std::move(text)}; }
Failure message(std::string text) { return {std::nullopt, std::move(text)}; }
// The empty-target kind is expected with an empty text, so a row using it also checks that no text
// is attached.
const Failure kEmptyTarget{Kind::EmptyTargetResponseError, ""};

// ----- inventories -------------------------------------------------------------

// One inventory line with every figure distinct, and a key of no record.
json inventory_line() {
    // Every figure is distinct, so a figure read into the wrong field shows up in the comparison.
    // "extra" checks that a key no field uses is passed over, and "fsno" 0 yields
    // OrderType::Stock.
    return json::parse(R"({
        "date": "20240105", "ptid": "1234567", "comp": 6460, "symb": "2330", "fsno": 0,
        "fsda": 2000, "fsdo": 1, "fsdr": 2, "fsdm": 3, "fsdz": 4, "fsca": 5, "fsco": 6, "fscr": 7, "fscm": -500,
        "fsde": 15, "fsdb": 11, "fsdv": 12, "fsdn": 13, "fsdw": 14, "fsce": 16, "fscb": 17, "fscv": 18, "fscn": 19,
        "extra": {"ignored": true}
    })");
}

std::string inventory_error(const json& line) {
    auto r = m::Inventory::from_inner(line);
    // The line reader's error carries a plain message. The reply readers' errors go through
    // failure_of instead.
    return r ? "ok" : r.error().message;
}

TEST(Inventory, ReadsALineWithItsOddLotsForStockOnly) {
    auto stock = m::Inventory::from_inner(inventory_line());
    ASSERT_TRUE(stock) << stock.error().message;
    // The numeric "comp" 6460 comes back as the text "6460". The odd-lot figures land in the order
    // fsde, fsdb, fsdv, fsdn, fsdw, fsce, fscb, fscv, fscn.
    const m::Inventory expected{"20240105", "1234567", "6460", "2330", m::OrderType::Stock, 2000, 1, 2, 3, 4, 5, 6,
                                7, -500, m::InventoryOdd{15, 11, 12, 13, 14, 16, 17, 18, 19}};
    EXPECT_EQ(*stock, expected);

    // Every other order type keeps no odd lots, whatever the line holds.
    for (int code : {3, 4, 6, 10, 13, 7}) {
        auto other = m::Inventory::from_inner(with(inventory_line(), {{"fsno", code}}));
        ASSERT_TRUE(other) << code;
        EXPECT_EQ(other->odd, m::InventoryOdd{}) << code;
        EXPECT_EQ(other->lastday_qty, 2000) << code;
    }
}

TEST(Inventory, ReportsOwnKeysBeforeFiguresAndWholeLotsBeforeOddLots) {
    struct Row {
        const char* label;
        json line;
        const char* expected;
    };
    // The rows pin both the texts and which fault wins when a line has several. The branch is read
    // as f64, so text fails there. The "fsno" error is reported over the bad "fsca". With "fsda"
    // and "fscm" both missing, the first missing whole-lot figure in the record's order, "fsda",
    // is named.
    const std::vector<Row> rows = {
        {"not an object", json::array({"20240105"}), "invalid type: sequence, expected struct InventoryInner"},
        {"odd-lot figure missing", without(inventory_line(), {"fscn"}), "missing field `fscn`"},
        {"figure past i32", with(inventory_line(), {{"fsda", 2147483648LL}}),
         "invalid value: integer `2147483648`, expected i32"},
        {"figure with a fraction", with(inventory_line(), {{"fsda", 12.0}}),
         "invalid type: floating point `12`, expected i32"},
        {"branch as text", with(inventory_line(), {{"comp", "6460"}}), "invalid type: string \"6460\", expected f64"},
        // "fsda" sorts before "symb", yet the line's own keys are checked first.
        {"own key missing beside a bad figure", with(without(inventory_line(), {"symb"}), {{"fsda", 1.5}}),
         "missing field `symb`"},
        {"order type beside a bad figure", with(inventory_line(), {{"fsno", "0"}, {"fsca", "1"}}),
         "invalid type: string \"0\", expected i64"},
        {"whole lots before odd lots", with(without(inventory_line(), {"fsde"}), {{"fscm", 1.5}}),
         "invalid type: floating point `1.5`, expected i32"},
        {"first missing of the whole lots", without(inventory_line(), {"fscm", "fsda"}), "missing field `fsda`"},
    };
    for (const auto& row : rows) EXPECT_EQ(inventory_error(row.line), row.expected) << row.label;
}

TEST(Inventory, AbsentListsAreEmptyAndUnreadableOnesFail) {
    const json lines = json::array({inventory_line(), with(inventory_line(), {{"symb", "2454"}})});
    struct Row {
        const char* label;
        json reply;
        std::optional<std::size_t> count;  // nullopt: fails
        // A row's failure is only compared when it has no count.
        Failure failure{};
    };
    // The one-element array form holds the list holder directly, not the "XBFTXACC" object, and
    // reads the same two lines. One bad line fails the whole reply instead of being skipped. A
    // reply array of two values is refused by its length.
    const std::vector<Row> rows = {
        {"no block", json::object(), 0, {}},
        {"null block", {{"XBFTXACC", nullptr}}, 0, {}},
        {"no list", {{"XBFTXACC", {{"XBBACCFSS", json::object()}}}}, 0, {}},
        {"empty list", {{"XBFTXACC", {{"XBBACCFSS", {{"XBBACCFSS", json::array()}}}}}}, 0, {}},
        {"object form", {{"XBFTXACC", {{"XBBACCFSS", {{"XBBACCFSS", lines}}}}}}, 2, {}},
        {"one-element array form", json::array({json{{"XBBACCFSS", {{"XBBACCFSS", lines}}}}}), 2, {}},
        {"list that is no list", {{"XBFTXACC", {{"XBBACCFSS", {{"XBBACCFSS", json::object()}}}}}}, std::nullopt,
         parse_failure("invalid type: map, expected a sequence")},
        {"second line broken", {{"XBFTXACC", {{"XBBACCFSS", {{"XBBACCFSS", json::array({inventory_line(), 5})}}}}}},
         std::nullopt, parse_failure("invalid type: integer `5`, expected struct InventoryInner")},
        {"reply of two values", json::array({1, 2}), std::nullopt,
         parse_failure("invalid length 2, expected fewer elements in array")},
        {"reply that is text", json("x"), std::nullopt,
         parse_failure("invalid type: string \"x\", expected struct InventoryResponse")},
    };
    for (const auto& row : rows) {
        auto r = m::inventories_from_reply(row.reply);
        if (row.count) {
            ASSERT_TRUE(r) << row.label << ": " << r.error().debug();
            EXPECT_EQ(r->size(), *row.count) << row.label;
        } else {
            EXPECT_EQ(failure_of(r), row.failure) << row.label;
        }
    }
}

// ----- unrealized gains ----------------------------------------------------------

json unrealized_line() {
    // "asvs" is 2147483648, one past the i32 maximum, and still reads, whereas "jodo30060" fails
    // at that value below. "note" has no field and is passed over, and "losh" 1 reads as Buy.
    return json::parse(R"({"date": "20240105", "sett": "1234567", "comp": 6460, "symb": "2330", "losh": 1,
        "astr": 0, "aspr": 50, "asvs": 2147483648, "assh": 1000, "jodo30060": 1200, "joco30060": 0, "note": 1})");
}

json unrealized_reply(json lines) {
    const json entry = {{"XBBASSETS", {{"XBBASSETS", std::move(lines)}}}};
    return {{"XBBASLDRS", {{"XBBASLDRS", json::array({entry})}}}};
}

TEST(Unrealized, ReadsObjectAndArrayFormsAlike) {
    // The expected record puts the branch before the account, while both input forms give the
    // account ("sett") before the branch ("comp").
    const m::UnrealizedData expected{"20240105", "6460", "1234567", "2330", m::BSAction::Buy, m::OrderType::Stock,
                                     50.0, 2147483648LL, 1000, 1200, 0};
    // The array form holds the same eleven values in the object's key order; "note" has no
    // position.
    const json array = json::parse(R"(["20240105", "1234567", 6460, "2330", 1, 0, 50, 2147483648, 1000, 1200, 0])");
    for (const json& line : {unrealized_line(), array}) {
        auto r = m::UnrealizedData::from_inner(line);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, expected);
    }
    // Ten and twelve values test both length checks. Too few names the expected count; too many is
    // refused with a general text.
    auto ten = array;
    ten.erase(ten.end() - 1);
    auto twelve = array;
    twelve.push_back(0);
    struct Row {
        const char* label;
        json line;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"ten values", ten, "invalid length 10, expected struct Unrealized with 11 elements"},
        {"twelve values", twelve, "invalid length 12, expected fewer elements in array"},
        {"profit past i32", with(unrealized_line(), {{"jodo30060", 2147483648LL}}),
         "invalid value: integer `2147483648`, expected i32"},
        {"price as text", with(unrealized_line(), {{"aspr", "50"}}), "invalid type: string \"50\", expected f64"},
        {"branch as text", with(unrealized_line(), {{"comp", "6460"}}), "invalid type: string \"6460\", expected f64"},
        {"loss missing", without(unrealized_line(), {"joco30060"}), "missing field `joco30060`"},
    };
    for (const auto& row : rows) {
        auto r = m::UnrealizedData::from_inner(row.line);
        EXPECT_EQ(r ? "ok" : r.error().message, row.expected) << row.label;
    }
}

// Two service entries are given. Only the first one's single line is read, not the second's two.
TEST(Unrealized, ReadsTheFirstServiceEntryOnlyAndReportsAnUnreadableBlockPlainly) {
    json two = unrealized_reply(json::array({unrealized_line()}));
    two["XBBASLDRS"]["XBBASLDRS"].push_back(
        json{{"XBBASSETS", {{"XBBASSETS", json::array({unrealized_line(), unrealized_line()})}}}});
    auto r = m::unrealized_from_reply(two);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 1u);

    // No block, a null block, an empty entry list and an entry with an empty line list all read as
    // no lines.
    for (const json& empty : {json::object(), json{{"XBBASLDRS", nullptr}}, json{{"XBBASLDRS", {{"XBBASLDRS", json::array()}}}},
                              unrealized_reply(json::array())}) {
        auto e = m::unrealized_from_reply(empty);
        ASSERT_TRUE(e) << empty.dump();
        EXPECT_TRUE(e->empty()) << empty.dump();
    }
    // A reply that is not an object fails as a plain message with no kind. A broken line or list
    // fails as a ResponseParseError.
    EXPECT_EQ(failure_of(m::unrealized_from_reply(json("x"))),
              message("invalid type: string \"x\", expected struct UnrealizedResponse"));
    EXPECT_EQ(failure_of(m::unrealized_from_reply(unrealized_reply(json::array({unrealized_line(), "x"})))),
              parse_failure("invalid type: string \"x\", expected struct Unrealized"));
    EXPECT_EQ(failure_of(m::unrealized_from_reply(unrealized_reply(json::object()))),
              parse_failure("invalid type: map, expected a sequence"));
}

// ----- realized gains ---------------------------------------------------------------

json realized_line(std::string symb, int losh, int qty, double price, json details) {
    // losh is the side code, opsh the quantity and oppr the price, as the summary test's expected
    // values show.
    return {{"date", "20240105"}, {"comp", 6460},  {"sett", "1234567"}, {"symb", std::move(symb)},
            {"losh", losh},       {"opsh", qty},   {"oppr", price},     {"astr", 0},
            {"XBBOPAST", std::move(details)}};
}

// A detail list of one entry holding the given profit and loss.
json profit(std::int64_t jodo, std::int64_t joco) { return json::array({{{"jodo10060", jodo}, {"joco10060", joco}}}); }

TEST(Realized, TakesProfitAndLossFromTheFirstDetailEntry) {
    struct Row {
        const char* label;
        json details;
        std::int32_t profit;
        std::int32_t loss;
    };
    // A null profit and a missing loss both read as 0. Only the first detail entry counts, an
    // empty list gives 0 and 0, and the array form reads profit first and loss second.
    const std::vector<Row> rows = {
        {"null profit, no loss", json::parse(R"([{"jodo10060": null}])"), 0, 0},
        {"first entry only", json::parse(R"([{"jodo10060": 500, "joco10060": 20}, {"jodo10060": 9}])"), 500, 20},
        {"no entry at all", json::array(), 0, 0},
        {"array form", json::parse("[[300, null]]"), 300, 0},
    };
    for (const auto& row : rows) {
        auto r = m::Realized::deserialize(realized_line("2330", 1, 1000, 580, row.details));
        ASSERT_TRUE(r) << row.label << ": " << r.error().message;
        EXPECT_EQ(std::pair(r->realized_profit, r->realized_loss), std::pair(row.profit, row.loss)) << row.label;
        EXPECT_EQ(r->branch_no, "6460");
    }

    struct Bad {
        const char* label;
        json line;
        const char* expected;
    };
    const json line = realized_line("2330", 1, 1000, 580, json::array());
    // The quantity and the detail figures are i32 and must be whole numbers; the branch must be
    // numeric.
    const std::vector<Bad> bad = {
        {"quantity past i32", with(line, {{"opsh", 2147483648LL}}), "invalid value: integer `2147483648`, expected i32"},
        {"quantity with a fraction", with(line, {{"opsh", 1.0}}), "invalid type: floating point `1`, expected i32"},
        {"branch as text", with(line, {{"comp", "6460"}}), "invalid type: string \"6460\", expected f64"},
        {"details missing", without(line, {"XBBOPAST"}), "missing field `XBBOPAST`"},
        {"detail past i32", with(line, {{"XBBOPAST", profit(2147483648LL, 0)}}),
         "invalid value: integer `2147483648`, expected i32"},
    };
    for (const auto& row : bad) {
        auto r = m::Realized::deserialize(row.line);
        EXPECT_EQ(r ? "ok" : r.error().message, row.expected) << row.label;
    }
}

// Wraps the lines in the single entry of the account list that from_reply and realized_lines read.
m::RealizedResponse realized_response(json lines) {
    const json entry = {{"XBBOPRNSS", {{"XBBOPRNSS", std::move(lines)}}}};
    return {json{{"XBBOPACCS", json::array({entry})}}};
}

TEST(RealizedSummary, GroupsInTheOrderFirstSeenWithAWeightedPrice) {
    // Lines are grouped by symbol, side and order type. The third line has another branch and
    // account, yet it joins the second line's group.
    const json lines = {
        realized_line("2454", 2, 500, 1000.0, profit(0, 300)),
        realized_line("2330", 1, 1000, 500.0, profit(3000, 0)),
        with(realized_line("2330", 1, 2000, 530.0, profit(0, 1000)), {{"comp", 6461}, {"sett", "7654321"}}),
        realized_line("2330", 2, 1000, 540.0, profit(100, 0)),
        // Two unknown side codes are one side: UnDefined.
        realized_line("2454", 7, 10, 1.0, json::array()),
        realized_line("2454", 8, 30, 2.0, json::array()),
    };
    // The two dates given here are copied into every summary.
    auto r = m::RealizedSummary::from_reply(realized_response(lines), "20240105", "20240106");
    ASSERT_TRUE(r) << r.error().debug();
    // Rows follow first appearance: 2454 Sell (losh 2), 2330 Buy, 2330 Sell, then the undefined
    // side. The Buy group's profit and loss is (3000 - 0) + (0 - 1000) = 2000. The undefined
    // group's price is (10 x 1 + 30 x 2) / 40 = 1.75, with nothing realized.
    const std::vector<m::RealizedSummary> expected = {
        {"20240105", "20240106", "6460", "1234567", "2454", m::BSAction::Sell, m::OrderType::Stock, 500, 1000.0, -300},
        // Branch and account of the group's first line; the weighted price
        // (1000 x 500 + 2000 x 530) / 3000.
        {"20240105", "20240106", "6460", "1234567", "2330", m::BSAction::Buy, m::OrderType::Stock, 3000, 520.0, 2000},
        {"20240105", "20240106", "6460", "1234567", "2330", m::BSAction::Sell, m::OrderType::Stock, 1000, 540.0, 100},
        {"20240105", "20240106", "6460", "1234567", "2454", m::BSAction::UnDefined, m::OrderType::Stock, 40, 1.75, 0},
    };
    EXPECT_EQ(*r, expected);
}

TEST(RealizedSummary, ChecksItsSumsAndKeepsTheQuotientOfAZeroQuantity) {
    // In the 2330 group, the quantities 100 and -100 sum to 0 while its weighted sum is 100 x 10 -
    // 100 x 20 = -1000, so its price is -1000 / 0. The 2454 group has 0 / 0. Each quotient is kept
    // as computed.
    auto zero = m::RealizedSummary::from_lines(
        {m::Realized{"d", "1", "a", "2330", m::BSAction::Buy, 100, 10.0, m::OrderType::Stock, 0, 0},
         m::Realized{"d", "1", "a", "2330", m::BSAction::Buy, -100, 20.0, m::OrderType::Stock, 0, 0},
         m::Realized{"d", "1", "a", "2454", m::BSAction::Buy, 0, 10.0, m::OrderType::Stock, 0, 0}},
        "d", "d");
    ASSERT_TRUE(zero);
    ASSERT_EQ(zero->size(), 2u);
    EXPECT_TRUE(std::isinf((*zero)[0].filled_avg_price) && (*zero)[0].filled_avg_price < 0);  // -1000 / 0
    EXPECT_TRUE(std::isnan((*zero)[1].filled_avg_price));                                       // 0 / 0

    // INT32_MAX plus 1 in the Margin group overflows the quantity sum. The failure names the group
    // by symbol, side and order type.
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const m::Realized a{"d", "1", "a", "2330", m::BSAction::Buy, big, 1.0, m::OrderType::Margin, 0, 0};
    const m::Realized b{"d", "1", "a", "2330", m::BSAction::Buy, 1, 1.0, m::OrderType::Margin, 0, 0};
    EXPECT_EQ(failure_of(m::RealizedSummary::from_lines({a, b}, "d", "d")),
              parse_failure("the realized filled quantity of 2330 Buy Margin is out of the i32 range"));
    // A sum that comes back into range on the way is still refused.
    const m::Realized c{"d", "1", "a", "2330", m::BSAction::Buy, -5, 1.0, m::OrderType::Margin, 0, 0};
    EXPECT_FALSE(m::RealizedSummary::from_lines({a, b, c}, "d", "d"));
    // Profit minus loss is taken in 64 bits: no overflow for a 32-bit loss.
    const m::Realized loss{"d", "1", "a", "2330", m::BSAction::Buy, 1, 1.0, m::OrderType::Stock,
                           std::numeric_limits<std::int32_t>::min() + 1, big};
    // Each line gives -2147483647 - 2147483647 = -4294967294 in 64 bits, and the two lines sum to
    // -8589934588.
    auto wide = m::RealizedSummary::from_lines({loss, loss}, "d", "d");
    ASSERT_TRUE(wide);
    EXPECT_EQ((*wide)[0].realized_profit_and_loss, 2 * (static_cast<std::int64_t>(loss.realized_profit) - big));
}

TEST(RealizedSummary, AnAbsentListIsNoTargetWhileTheLinesAreEmpty) {
    // Four shapes with no line list: none, null, an empty object, and an empty account list.
    for (const m::RealizedResponse& absent :
         {m::RealizedResponse{}, m::RealizedResponse{json(nullptr)}, m::RealizedResponse{json::object()},
          m::RealizedResponse{json{{"XBBOPACCS", json::array()}}}}) {
        // The summary reports a missing list as EmptyTarget, while realized_lines reads the same
        // reply as no lines.
        EXPECT_EQ(failure_of(m::RealizedSummary::from_reply(absent, "d", "d")), kEmptyTarget);
        auto lines = m::realized_lines(absent);
        ASSERT_TRUE(lines);
        EXPECT_TRUE(lines->empty());
    }
    // A list that is present but empty is not a missing target, so the summary succeeds and is
    // empty.
    auto empty = m::RealizedSummary::from_reply(realized_response(json::array()), "d", "d");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(failure_of(m::realized_lines(realized_response(json::object()))),
              parse_failure("invalid type: map, expected a sequence"));
    EXPECT_EQ(failure_of(m::RealizedResponse::from_reply(json(3))),
              message("invalid type: integer `3`, expected struct RealizedResponse"));
}

// ----- settlement -------------------------------------------------------------------

json amounts(json values) {
    // Each amount record starts with a settlement date and a currency. The given values are added
    // on top, replacing any of the same key.
    json record = {{"setd", "20240109"}, {"curr", "TWD"}};
    for (auto& [k, v] : values.items()) record[k] = v;
    return record;
}

// Wraps the amount records in the holder of one day dated 20240105.
json day(json records) { return {{"date", "20240105"}, {"XBBOPLDRS", {{"XBBOPLDRS", std::move(records)}}}}; }

Result<m::Settlement> settle(const json& value) { return m::Settlement::deserialize(value); }

TEST(Settlement, NegatesTheBuySettlementAndAddsUpTheTotals) {
    // total_bs_value = cror1 + dbor1 = 735500 + 770500 = 1506000. total_fee = crtx10 + crmx10 =
    // 633, and total_tax = crtx20 + crmx20 = 2309. buy_settlement = -cror1000 = -1429513, and
    // total_settlement_amount = dbor1000 - cror1000 = -1429513.
    auto r = settle(day({amounts({{"cror1", 735500}, {"crtx10", 313}, {"cror1000", 1429513}, {"crtx20", 0},
                                  {"dbor1", 770500}, {"crmx10", 320}, {"dbor1000", 0}, {"crmx20", 2309}}),
                         amounts({{"cror1", 1}})}));
    ASSERT_TRUE(r) << r.error().debug();
    const m::Settlement expected{"20240105", "20240109", 735500, 313, -1429513, 0, 770500, 320, 0, 2309,
                                 1506000,    633,        2309,   -1429513, "TWD"};
    EXPECT_EQ(*r, expected);  // the second record is not read into it

    // A record holding only its date keeps every amount absent but still gets totals, each 0. An
    // absent amount counts as 0 in them.
    auto bare = settle(day({json{{"setd", "20240109"}}}));
    ASSERT_TRUE(bare);
    const m::Settlement totals_only{"20240105", "20240109", {}, {}, {}, {}, {}, {}, {}, {}, 0, 0, 0, 0, {}};
    EXPECT_EQ(*bare, totals_only);

    // A day with no record, in any of these shapes, keeps everything after its date absent, the
    // totals included.
    const m::Settlement date_only{"20240105", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    for (const json& no_amounts : {json{{"date", "20240105"}}, json{{"date", "20240105"}, {"XBBOPLDRS", nullptr}},
                                   day(json::array()), json{{"date", "20240105"}, {"XBBOPLDRS", json::object()}},
                                   json::array({"20240105"}), json::array({"20240105", json::array({nullptr})})}) {
        auto d = settle(no_amounts);
        ASSERT_TRUE(d) << no_amounts.dump() << ": " << d.error().debug();
        EXPECT_EQ(*d, date_only) << no_amounts.dump();
    }

    // The day by position: its date and its holder, which holds the list of
    // records, each record by position too.
    const json record = json::array({"20240109", 10, nullptr, 5, nullptr, nullptr, nullptr, 7, nullptr, nullptr});
    const json holder = json::array({json::array({record})});
    const json by_position = json::array({"20240105", holder});
    auto positional = settle(by_position);
    ASSERT_TRUE(positional) << positional.error().debug();
    EXPECT_EQ(positional->buy_settlement, -5);
    EXPECT_EQ(positional->total_settlement_amount, 2);
    EXPECT_EQ(positional->total_bs_value, 10);
}

TEST(Settlement, AnAmountRecordThatDoesNotReadFailsTheDay) {
    struct Row {
        const char* label;
        json value;
        std::string expected;
    };
    // Only the first record supplies the amounts, yet a broken second record still fails the whole
    // day. The positional record must have exactly ten values.
    const std::vector<Row> rows = {
        {"amount with a fraction", day({amounts({{"cror1", 100.0}})}),
         "invalid type: floating point `100`, expected i64"},
        {"amount as text", day({amounts({{"cror1", "100"}})}), "invalid type: string \"100\", expected i64"},
        {"settlement date missing", day({json{{"cror1", 1}}}), "missing field `setd`"},
        {"second record broken", day({amounts({}), 5}), "invalid type: integer `5`, expected struct SettlementValue"},
        {"holder of the wrong kind", json{{"date", "20240105"}, {"XBBOPLDRS", "x"}},
         "invalid type: string \"x\", expected struct Wrapper"},
        {"list that is no list", day(json::object()), "invalid type: map, expected a sequence"},
        {"nine values", day({json::array({"20240109", 1, 2, 3, 4, 5, 6, 7, 8})}),
         "invalid length 9, expected struct SettlementValue with 10 elements"},
        {"day without a date", json{{"XBBOPLDRS", nullptr}}, "missing field `date`"},
        {"day of three values", json::array({"20240105", nullptr, 1}),
         "invalid length 3, expected fewer elements in array"},
        {"day that is text", json("20240105"), "invalid type: string \"20240105\", expected struct SettlementHidden"},
    };
    for (const auto& row : rows) EXPECT_EQ(failure_of(settle(row.value)), parse_failure(row.expected)) << row.label;
}

TEST(Settlement, ArithmeticBeyondSixtyFourBitsFailsInsteadOfWrapping) {
    struct Row {
        const char* label;
        json values;
        std::string expected;
    };
    // Each row goes one step past its range: kI64Max + 1, kI64Min - 1, kI64Max + kI64Max,
    // -kI64Min, and kI64Min - 1. The text names the total, its formula and the day.
    const std::vector<Row> rows = {
        {"bought plus sold", {{"cror1", kI64Max}, {"dbor1", 1}},
         "the settlement total_bs_value (cror1 + dbor1) of 20240105 is out of the i64 range"},
        {"fees", {{"crtx10", kI64Min}, {"crmx10", -1}},
         "the settlement total_fee (crtx10 + crmx10) of 20240105 is out of the i64 range"},
        {"taxes", {{"crtx20", kI64Max}, {"crmx20", kI64Max}},
         "the settlement total_tax (crtx20 + crmx20) of 20240105 is out of the i64 range"},
        {"negated buy settlement", {{"cror1000", kI64Min}},
         "the settlement buy_settlement (-cror1000) of 20240105 is out of the i64 range"},
        {"net settlement", {{"dbor1000", kI64Min}, {"cror1000", 1}},
         "the settlement total_settlement_amount (dbor1000 - cror1000) of 20240105 is out of the i64 range"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(failure_of(settle(day({amounts(row.values)}))), parse_failure(row.expected)) << row.label;

    // Right at the edges the values are kept.
    auto edge = settle(day({amounts({{"cror1", kI64Max}, {"dbor1", 0}, {"cror1000", kI64Max}, {"dbor1000", -1}})}));
    ASSERT_TRUE(edge) << edge.error().debug();
    EXPECT_EQ(edge->total_bs_value, kI64Max);
    EXPECT_EQ(edge->buy_settlement, -kI64Max);
    EXPECT_EQ(edge->total_settlement_amount, kI64Min);
}

// An account block with its account, a numeric branch and the given list of days.
json account_block(json days) { return {{"ptid", "1234567"}, {"comp", 6460}, {"XBBOPACCS", std::move(days)}}; }

TEST(SettlementData, ReadsTheAccountAndEveryDayOfTheBlock) {
    // The second day holds only a date and still counts as a day.
    auto r = m::SettlementData::from_reply(account_block({day({amounts({})}), json{{"date", "20240106"}}}));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->account, (m::AccountRes{"6460", "1234567"}));
    ASSERT_TRUE(r->details);
    ASSERT_EQ(r->details->size(), 2u);
    EXPECT_EQ((*r->details)[1].date, "20240106");

    // An empty day list gives a present but empty details list. The branch -5 becomes the text
    // "-5".
    auto empty = m::SettlementData::from_reply(with(account_block(json::array()), {{"comp", -5}}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->account.branch_no, "-5");
    EXPECT_EQ(empty->details, std::vector<m::Settlement>{});

    struct Row {
        const char* label;
        std::optional<json> block;
        Failure expected;
    };
    // A missing header key, or a block of another shape, gives EmptyTarget. A header value of the
    // wrong type is a ResponseParseError prefixed with its JSON pointer path. A broken day's error
    // carries no path.
    const std::vector<Row> rows = {
        {"no block", std::nullopt, kEmptyTarget},
        {"null block", json(nullptr), kEmptyTarget},
        {"no account", without(account_block(json::array()), {"ptid"}), kEmptyTarget},
        {"no branch", without(account_block(json::array()), {"comp"}), kEmptyTarget},
        {"no days", without(account_block(json::array()), {"XBBOPACCS"}), kEmptyTarget},
        {"block that is a list", json::array({account_block(json::array())}), kEmptyTarget},
        {"account as a number", with(account_block(json::array()), {{"ptid", 1234567}}),
         parse_failure("/ptid: invalid type: integer `1234567`, expected a string")},
        {"branch with a fraction", with(account_block(json::array()), {{"comp", 6460.5}}),
         parse_failure("/comp: invalid type: floating point `6460.5`, expected i64")},
        {"branch as text", with(account_block(json::array()), {{"comp", "6460"}}),
         parse_failure("/comp: invalid type: string \"6460\", expected i64")},
        {"days that are no list", account_block(json::object()),
         parse_failure("/XBBOPACCS: invalid type: map, expected a sequence")},
        {"a broken day", account_block({day(json::array()), json{{"date", 5}}}),
         parse_failure("invalid type: integer `5`, expected a string")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(failure_of(m::SettlementData::from_reply(row.block)), row.expected) << row.label;
}

// ----- maintenance ------------------------------------------------------------------

json maintenance_block() {
    // "dbba" null becomes an absent value, and the whole number "m2mp" 66 reads as 66.0. "txtr" 3
    // yields OrderType::Margin.
    return json::parse(R"({"scvd": "20231018", "ptid": "1234567", "comp": 6460, "dbor": 1000000,
        "cror": 0, "dbpr": 154000, "dbba": null, "crpr": 600000, "scrn": 165.6067,
        "XPXFSINSS": {"XPXFSINSS": [{"symb": "2330", "cixx": "A0001", "txtr": 3, "txsh": 1000, "m2mp": 66,
            "txpr": 60.5, "dbpr": null, "dbba": 1.5, "crpr": 36000, "m2tp": 166.0, "dbtx": 0.00001,
            "crif": 12, "dbif": null}]}})");
}

// The service block with the given detail list.
json lines_of(json list) { return with(maintenance_block(), {{"XPXFSINSS", {{"XPXFSINSS", std::move(list)}}}}); }

// The header falls back to the caller's account "7654321", branch "6461" and date "20240105" when
// the block lacks them.
Result<m::MaintenanceData> maintenance(std::optional<json> block) {
    return m::MaintenanceData::from_reply(std::move(block), "7654321", "6461", "20240105");
}

TEST(MaintenanceData, ReadsHeaderSummaryAndDetails) {
    auto r = maintenance(maintenance_block());
    ASSERT_TRUE(r) << r.error().debug();
    const m::MaintenanceData expected{
        "20231018", "6460", "1234567", m::MaintenanceSummary{1000000, 0, 154000, std::nullopt, 600000, 165.6067},
        {m::MaintenanceDetail{"2330", "A0001", m::OrderType::Margin, 1000, 66.0, 60.5, std::nullopt, 1.5, 36000,
                              166.0, 0.00001, 12.0, std::nullopt}}};
    EXPECT_EQ(*r, expected);

    // The header falls back to the caller's account and today's date.
    auto fallback = maintenance(without(maintenance_block(), {"scvd", "ptid", "comp", "XPXFSINSS"}));
    ASSERT_TRUE(fallback) << fallback.error().debug();
    EXPECT_EQ(std::tuple(fallback->date, fallback->branch_no, fallback->account),
              std::tuple("20240105", "6461", "7654321"));
    EXPECT_TRUE(fallback->maintenance_detail.empty());

    // A holder object without a list reads as no detail lines, unlike a null list, which fails
    // below.
    auto no_lines = maintenance(with(maintenance_block(), {{"XPXFSINSS", json::object()}}));
    ASSERT_TRUE(no_lines);
    EXPECT_TRUE(no_lines->maintenance_detail.empty());

    // A detail line by position reads like the object.
    const json positional = json::parse(
        R"(["2330", "A0001", 3, 1000, 66, 60.5, null, 1.5, 36000, 166.0, 0.00001, 12, null])");
    auto by_position = maintenance(lines_of(json::array({positional})));
    ASSERT_TRUE(by_position) << by_position.error().debug();
    EXPECT_EQ(by_position->maintenance_detail, expected.maintenance_detail);

    // Only the two texts and a null order type: everything else absent.
    const json sparse_line = {{"symb", "2330"}, {"cixx", "A1"}, {"txtr", nullptr}};
    auto sparse = maintenance(lines_of(json::array({sparse_line})));
    ASSERT_TRUE(sparse) << sparse.error().debug();
    m::MaintenanceDetail bare;
    bare.stock_no = "2330";
    bare.order_no = "A1";
    // A null order type leaves MaintenanceDetail's default, whereas a missing "txtr" key fails the
    // read.
    EXPECT_EQ(sparse->maintenance_detail[0], bare);
}

TEST(MaintenanceData, RefusesWhatDoesNotReadInsteadOfInventingIt) {
    const json line = maintenance_block()["XPXFSINSS"]["XPXFSINSS"][0];
    // Every summary failure has this kind with no text, whatever the cause. Detail-line and header
    // failures are ResponseParseErrors with the reader's text.
    const Failure format{Kind::MaintenanceDataFormatError, ""};
    struct Row {
        const char* label;
        std::optional<json> block;
        Failure expected;
    };
    const std::vector<Row> rows = {
        {"no block", std::nullopt, kEmptyTarget},
        {"null block", json(nullptr), kEmptyTarget},
        // A summary that is not there is not a summary of zeros.
        {"empty block", json::object(), format},
        {"block that is text", json("x"), format},
        {"ratio missing", without(maintenance_block(), {"scrn"}), format},
        {"value with a fraction", with(maintenance_block(), {{"dbor", 1.5}}), format},
        {"order type key missing", lines_of(json::array({without(line, {"txtr"})})),
         parse_failure("missing field `txtr`")},
        {"quantity with a fraction", lines_of(json::array({with(line, {{"txsh", 1000.5}})})),
         parse_failure("invalid type: floating point `1000.5`, expected i64")},
        {"null line list", lines_of(nullptr),
         parse_failure("invalid type: null, expected a sequence")},
        // The lines are read first: their failure is the one reported.
        {"bad line and no summary", json{{"XPXFSINSS", {{"XPXFSINSS", json::array({5})}}}},
         parse_failure("invalid type: integer `5`, expected struct MaintenanceDetail")},
        {"date as a number", with(maintenance_block(), {{"scvd", 20231018}}),
         parse_failure("/scvd: invalid type: integer `20231018`, expected a string")},
        {"account as a number", with(maintenance_block(), {{"ptid", 1}}),
         parse_failure("/ptid: invalid type: integer `1`, expected a string")},
        {"branch past i64", with(maintenance_block(), {{"comp", 9223372036854775808ULL}}),
         parse_failure("/comp: invalid value: integer `9223372036854775808`, expected i64")},
    };
    for (const auto& row : rows) EXPECT_EQ(failure_of(maintenance(row.block)), row.expected) << row.label;

    // An order type code the reader does not know reads as UnSupported instead of failing.
    auto unknown = maintenance(lines_of(json::array({with(line, {{"txtr", 13}})})));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->maintenance_detail[0].order_type, m::OrderType::UnSupported);
}

// ----- bank balance -----------------------------------------------------------------

json bank_reply(json records) {
    // One service entry holds the balance records, nested under the same key name twice.
    const json entry = {{"XBBASLDRS", {{"XBBASLDRS", std::move(records)}}}};
    return {{"XBBASLDRS", {{"XBBASLDRS", json::array({entry})}}}};
}

json balance(std::string curr) {
    return {{"comp", 6460}, {"sett", "1234567"}, {"curr", std::move(curr)}, {"dbor", 1000}, {"dbpr", 800}};
}

// The first record's values are returned, yet every record is read, so a broken later one still
// fails the reply.
TEST(BankRemain, TheFirstOfRecordsThatAllRead) {
    auto r = m::BankRemain::from_reply(bank_reply({balance("TWD"), balance("USD")}));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(*r, (m::BankRemain{"6460", "1234567", "TWD", 1000, 800}));
    // The positional form reads branch, account, currency, then the two amounts. available_balance
    // comes from the fifth value, "dbpr".
    auto positional = m::BankRemain::from_reply(bank_reply({json::parse(R"([6460, "1", "TWD", 5, 4])")}));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->available_balance, 4);

    // Read failures here carry OtherError, not ResponseParseError as in the other readers.
    const Failure other{Kind::OtherError, "missing field `dbpr`"};
    struct Row {
        const char* label;
        json reply;
        Failure expected;
    };
    const std::vector<Row> rows = {
        {"no list", json::object(), kEmptyTarget},
        {"empty list", bank_reply(json::array()), kEmptyTarget},
        {"a later record broken", bank_reply({balance("TWD"), without(balance("USD"), {"dbpr"})}), other},
        {"balance with a fraction", bank_reply({with(balance("TWD"), {{"dbor", 1234.0}})}),
         {Kind::OtherError, "invalid type: floating point `1234`, expected i64"}},
        {"list that is no list", bank_reply(json::object()),
         {Kind::OtherError, "invalid type: map, expected a sequence"}},
    };
    for (const auto& row : rows) EXPECT_EQ(failure_of(m::BankRemain::from_reply(row.reply)), row.expected) << row.label;
}

}  // namespace
