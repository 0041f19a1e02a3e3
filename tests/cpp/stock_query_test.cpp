// Reading the replies of the stock queries: batch records, the quota entries
// of the margin and day-trade queries, the fills of a fill-history reply;
// and today's date as the queries send it.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestal/kestal_sdk/stock_query.hpp"
#include "kestal/models/stock/stock_info.hpp"
#include "kestal/types.hpp"
#include "json_edits.hpp"
#include "record_printers.hpp"

namespace sdk_core::kestal::models {
// Lets GoogleTest print these records through argument-dependent lookup, so a failed EXPECT_EQ
// shows the multi-line text form instead of raw bytes.
inline void PrintTo(const BatchResult& r, std::ostream* os) { *os << text_form::multi_line(r); }
inline void PrintTo(const MarginShortQuota& r, std::ostream* os) { *os << text_form::multi_line(r); }
inline void PrintTo(const DayTradeStockInfo& r, std::ostream* os) { *os << text_form::multi_line(r); }
}  // namespace sdk_core::kestal::models

namespace {

namespace k = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
using nlohmann::json;
using kv_test::with;
using kv_test::without;

// "ok", or the display text of the failure.
template <class T> std::string outcome(const k::Result<T>& r) { return r ? "ok" : r.error().display(); }

// "ok", or the plain message of a decode failure; unlike outcome it reads the message field rather
// than a display text.
template <class T> std::string decoded(const m::Decoded<T>& r) { return r ? "ok" : r.error().message; }

// ----- BatchResult ----------------------------------------------------------------

const json kBatch = {{"_oxtp", 120}, {"date", "20240719"}, {"comp", 1234}, {"sett", "1234567"}, {"txse", "00042"}};

// A record is read either from an object by key or from a five-value array by position, in the
// order _oxtp, date, comp, sett, txse. Unknown keys are ignored. When several keys are missing,
// the first in that order is named: with date and sett gone, the error names date. The branch comp
// must be a JSON number and is kept as text: 1234 and 1234.0 both give "1234", while 1234.5 gives
// "1234.5".
TEST(BatchResult, ReadsObjectAndArrayForms) {
    // Field order is function_type, date, branch_no, account, batch_seq_no, matching the array
    // positions.
    const m::BatchResult expected{120, "20240719", "1234", "1234567", "00042"};
    struct Row {
        const char* label;
        json input;
        std::string result;  // "ok" (then the record is `expected`, but for branch_no) or the reader's text
        // Overridden only in rows whose comp turns into a different text, such as "1234.5".
        std::string branch_no = "1234";
    };
    const std::vector<Row> rows = {
        {"object", kBatch, "ok"},
        {"object with foreign keys", with(kBatch, {{"domn", 1}, {"txsh", "x"}, {"XBFTXORD", {1, 2}}}), "ok"},
        {"branch with a fraction", with(kBatch, {{"comp", 1234.5}}), "ok", "1234.5"},
        {"branch written as a whole float", with(kBatch, {{"comp", 1234.0}}), "ok"},
        {"branch as text", with(kBatch, {{"comp", "1234"}}), "invalid type: string \"1234\", expected f64"},
        {"branch null", with(kBatch, {{"comp", nullptr}}), "invalid type: null, expected f64"},
        {"no sett", without(kBatch, {"sett"}), "missing field `sett`"},
        {"no date nor sett", without(kBatch, {"sett", "date"}), "missing field `date`"},
        {"no key at all", json::object(), "missing field `_oxtp`"},
        {"function type as text", with(kBatch, {{"_oxtp", "120"}}), "invalid type: string \"120\", expected i32"},
        {"function type as a float", with(kBatch, {{"_oxtp", 120.0}}),
         "invalid type: floating point `120`, expected i32"},
        {"function type beyond 32 bits", with(kBatch, {{"_oxtp", 2147483648LL}}),
         "invalid value: integer `2147483648`, expected i32"},
        {"date as a number", with(kBatch, {{"date", 20240719}}),
         "invalid type: integer `20240719`, expected a string"},
        {"array", json::array({120, "20240719", 1234, "1234567", "00042"}), "ok"},
        {"array led by a text", json::array({"120", "20240719", 1234, "1234567", "00042"}),
         "invalid type: string \"120\", expected i32"},
        {"array of four", json::array({120, "20240719", 1234, "1234567"}),
         "invalid length 4, expected struct BatchResult with 5 elements"},
        {"empty array", json::array(), "invalid length 0, expected struct BatchResult with 5 elements"},
        {"array of six", json::array({120, "20240719", 1234, "1234567", "00042", "x"}),
         "invalid length 6, expected fewer elements in array"},
        {"a text", json("x"), "invalid type: string \"x\", expected struct BatchResult"},
        {"a number", json(120), "invalid type: integer `120`, expected struct BatchResult"},
        {"null", json(nullptr), "invalid type: null, expected struct BatchResult"},
    };
    // The record is compared only when decoding succeeded and the row expects success. A row that
    // wrongly succeeds is caught by the text check alone.
    for (const auto& row : rows) {
        auto r = m::from_value<m::BatchResult>(row.input);
        EXPECT_EQ(decoded(r), row.result) << row.label;
        if (r && row.result == "ok") {
            auto want = expected;
            want.branch_no = row.branch_no;
            EXPECT_EQ(*r, want) << row.label;
        }
    }
}

// Lists must be JSON arrays, and each element is read as a BatchResult in order. The first bad
// element's error becomes the list's error, so a later fault in the same list is never reported.
// The second record's comp of 99 comes back as "99".
TEST(BatchResult, ListsAreArraysThatFailOnTheirFirstBadRecord) {
    const json second = with(kBatch, {{"txse", "00043"}, {"comp", 99}});
    auto two = m::list_from_value<m::BatchResult>(json::array({kBatch, second}));
    ASSERT_TRUE(two) << two.error().message;
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].batch_seq_no, "00042");
    EXPECT_EQ((*two)[1].batch_seq_no, "00043");
    EXPECT_EQ((*two)[1].branch_no, "99");

    // An empty array is a successful, empty list, not a missing-data failure.
    auto none = m::list_from_value<m::BatchResult>(json::array());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    struct Row {
        const char* label;
        json input;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"third bad", json::array({kBatch, second, without(kBatch, {"txse"})}), "missing field `txse`"},
        {"first of two bad", json::array({with(kBatch, {{"comp", "1"}}), without(kBatch, {"date"})}),
         "invalid type: string \"1\", expected f64"},
        {"an object", kBatch, "invalid type: map, expected a sequence"},
        {"a text", json("x"), "invalid type: string \"x\", expected a sequence"},
        {"null", json(nullptr), "invalid type: null, expected a sequence"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(decoded(m::list_from_value<m::BatchResult>(row.input)), row.expected) << row.label;
}

// The text form escapes quotes inside strings, so the account 12"34 prints as "12\"34". Each field
// sits on its own line with a trailing comma.
TEST(BatchResult, TextFormListsEveryField) {
    const m::BatchResult batch{120, "20240719", "6460", "12\"34", "00042"};
    EXPECT_EQ(m::text_form::multi_line(batch),
              "BatchResult {\n"
              "    function_type: 120,\n"
              "    date: \"20240719\",\n"
              "    branch_no: \"6460\",\n"
              "    account: \"12\\\"34\",\n"
              "    batch_seq_no: \"00042\",\n"
              "}");
}

// ----- the quota entries -------------------------------------------------------------

json gauges(json entries) {
    // Nests the entries as XBIFSINSS.XBIFSINSS[0].XPIGAUGES.XPIGAUGES, the path both quota readers
    // walk. The status blocks sit alongside, as in a full reply.
    return {{"TAStatus", {{"code", 0}}},
            {"TASystem", {{"oprn", "RepXBIFSINS"}}},
            {"XBIFSINSS", {{"XBIFSINSS", json::array({{{"XPIGAUGES", {{"XPIGAUGES", std::move(entries)}}}}})}}}};
}

// One entry of each kind the queries tell apart: day-trade figures (kinds 1
// and 2) around the margin entry (kind 3).
const json kDayA = {{"ggno", 1},    {"symb", "2330"}, {"ggdd", "20240719"}, {"ggsr", 5},
                    {"gglo", nullptr}, {"gglr", 10}};
// Kind 3 maps keys to MarginShortQuota fields: symb to stock_no, ggdd to date, ggso/ggsr to the
// short-sell original and tradable quotas, gglo/gglr to the margin quotas, gglx to margin_ratio
// and ggsx to short_ratio.
const json kMargin = {{"ggno", 3}, {"symb", "2330"}, {"ggdd", "20240718"}, {"ggso", 1000}, {"ggsr", 800},
                      {"gglo", 5000}, {"gglr", 4000}, {"gglx", 60},  {"ggsx", 90}};
// For day-trade kinds, ggso/ggsr fill the original and tradable quotas, gglo/gglr the single and
// accumulated precollect figures, and ggif the status. kDayA's null gglo and missing ggso and ggif
// leave those figures absent.
const json kDayB = {{"ggno", 2},  {"symb", "2331"}, {"ggdd", "20240720"}, {"ggso", 100},
                    {"ggsr", 7},  {"gglo", 30},     {"gglr", 40},         {"ggif", 2}};

const m::MarginShortQuota kMarginRecord{"2330", "20240718", 1000, 800, 5000, 4000, 60, 90};

// Only ggno and ggdd are required. Other fields that are absent or null become empty optionals,
// ratios must fit i32, and quotas must be whole numbers fitting i64. Entries of other kinds are
// skipped undecoded. Every kind-3 entry is decoded, though, so a bad one after the chosen first
// entry still fails the call. A walkable list with no kind 3 gives the EmptyDataError text, while
// a reply lacking the list path gives the EmptyTargetResponseError text.
TEST(MarginShortQuota, TakesTheFirstEntryOfKindThree) {
    struct Row {
        const char* label;
        json reply;
        std::optional<m::MarginShortQuota> expected;
        std::string error = {};
    };
    // Copies kMarginRecord and lets the row change a few fields, so each expectation states only
    // what differs.
    auto margin = [](auto&& f) {
        auto r = kMarginRecord;
        f(r);
        return r;
    };
    // A second kind-3 entry with a new date and quota. The result still equals kMarginRecord,
    // which proves the first one wins.
    const json later_margin = with(kMargin, {{"ggdd", "20240801"}, {"ggso", 1}});
    const std::vector<Row> rows = {
        {"kinds 1, 3, 2", gauges({kDayA, kMargin, kDayB}), kMarginRecord},
        {"only kind 3", gauges({kMargin}), kMarginRecord},
        {"the first of two", gauges({kMargin, later_margin}), kMarginRecord},
        {"only other kinds", gauges({kDayA, kDayB}), std::nullopt, "無資料"},
        {"empty list", gauges(json::array()), std::nullopt, "無資料"},
        {"no gauge list", {{"XBIFSINSS", {{"XBIFSINSS", json::array({json::object()})}}}}, std::nullopt,
         "查無資料"},
        {"no first block", {{"XBIFSINSS", {{"XBIFSINSS", json::array()}}}}, std::nullopt, "查無資料"},
        {"empty reply", json::object(), std::nullopt, "查無資料"},
        {"only the key fields", gauges({{{"ggno", 3}, {"ggdd", "20240718"}}}),
         m::MarginShortQuota{std::nullopt, "20240718", {}, {}, {}, {}, {}, {}}},
        {"nulls are absent", gauges({with(kMargin, {{"symb", nullptr}, {"ggso", nullptr}, {"ggsx", nullptr}})}),
         margin([](auto& r) { r.stock_no.reset(), r.shortsell_orig_quota.reset(), r.short_ratio.reset(); })},
        {"ratio of 70000", gauges({with(kMargin, {{"gglx", 70000}})}),
         margin([](auto& r) { r.margin_ratio = 70000; })},
        {"quota at the 64-bit edge", gauges({with(kMargin, {{"gglo", 9223372036854775807LL}})}),
         margin([](auto& r) { r.margin_orig_quota = 9223372036854775807LL; })},
        {"a broken day-trade entry is never read",
         gauges({{{"ggno", 1}, {"ggso", "x"}}, kMargin, {{"ggno", 2}, {"ggdd", 5}}}), kMarginRecord},
        {"ratio beyond 32 bits", gauges({with(kMargin, {{"gglx", 3000000000LL}})}), std::nullopt,
         "invalid value: integer `3000000000`, expected i32"},
        {"quota with a fraction", gauges({with(kMargin, {{"ggso", 12.5}})}), std::nullopt,
         "invalid type: floating point `12.5`, expected i64"},
        {"quota as text", gauges({with(kMargin, {{"ggsr", "800"}})}), std::nullopt,
         "invalid type: string \"800\", expected i64"},
        {"quota beyond 64 bits", gauges({with(kMargin, {{"gglr", 9223372036854775808ULL}})}), std::nullopt,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"date missing", gauges({without(kMargin, {"ggdd"})}), std::nullopt, "missing field `ggdd`"},
        {"date null", gauges({with(kMargin, {{"ggdd", nullptr}})}), std::nullopt,
         "invalid type: null, expected a string"},
        {"a bad kept entry after a good one", gauges({kMargin, kDayA, without(kMargin, {"ggdd"})}), std::nullopt,
         "missing field `ggdd`"},
    };
    // A success row must decode and match exactly. A failure row is checked by its full display
    // text.
    for (const auto& row : rows) {
        auto r = m::MarginShortQuota::from_reply(row.reply);
        if (row.expected) {
            ASSERT_TRUE(r) << row.label << ": " << r.error().display();
            EXPECT_EQ(*r, *row.expected) << row.label;
        } else {
            ASSERT_FALSE(r) << row.label;
            EXPECT_EQ(r.error().display(), row.error) << row.label;
        }
    }
}

// Entries of any kind but 3 count here, including kind 0. The first two such entries are merged
// field by field, using the first's value where present and the second's otherwise. The symbol and
// date come only from the first. For A then B: A lacks ggso, so B gives 100; A has ggsr 5; A's
// null gglo takes B's 30; A's gglr is 10; A's absent ggif takes B's 2. A third non-margin entry
// adds nothing but is still decoded, and its faults fail the call.
TEST(DayTradeStockInfo, MergesTheFirstTwoEntriesOfOtherKinds) {
    // A's own values first, B's where A has none; A's symbol and date.
    const m::DayTradeStockInfo merged{"2330", "20240719", 100, 5, 30, 10, 2};
    // The result when kDayA stands alone: its three missing figures stay empty.
    const m::DayTradeStockInfo only_a{"2330", "20240719", std::nullopt, 5, std::nullopt, 10, std::nullopt};
    // When B comes first, all its figures are present, so the later A contributes nothing.
    const m::DayTradeStockInfo only_b{"2331", "20240720", 100, 7, 30, 40, 2};
    struct Row {
        const char* label;
        json reply;
        std::optional<m::DayTradeStockInfo> expected;
        std::string error = {};
    };
    const std::vector<Row> rows = {
        {"kinds 1, 3, 2", gauges({kDayA, kMargin, kDayB}), merged},
        {"kinds 2, 1: the first one leads", gauges({kDayB, kDayA}), only_b},
        {"one entry", gauges({kDayA}), only_a},
        {"one entry of another kind", gauges({with(kDayA, {{"ggno", 0}})}), only_a},
        {"a third entry is not merged", gauges({kDayA, kDayB, with(kDayB, {{"gglo", 1}, {"ggso", 1}})}), merged},
        {"A without a symbol keeps none", gauges({without(kDayA, {"symb"}), kDayB}),
         m::DayTradeStockInfo{std::nullopt, "20240719", 100, 5, 30, 10, 2}},
        {"a figure neither has", gauges({without(kDayA, {"gglo"}), without(kDayB, {"gglo"})}),
         m::DayTradeStockInfo{"2330", "20240719", 100, 5, std::nullopt, 10, 2}},
        {"status of 70000", gauges({with(kDayA, {{"ggif", 70000}})}),
         m::DayTradeStockInfo{"2330", "20240719", std::nullopt, 5, std::nullopt, 10, 70000}},
        {"a broken margin entry is never read",
         gauges({{{"ggno", 3}, {"ggso", 12.5}}, kDayA, {{"ggno", 3}, {"gglx", 3000000000LL}}}), only_a},
        {"only kind 3", gauges({kMargin}), std::nullopt, "無資料"},
        {"empty list", gauges(json::array()), std::nullopt, "無資料"},
        {"empty reply", json::object(), std::nullopt, "查無資料"},
        {"status beyond 32 bits", gauges({with(kDayA, {{"ggif", 3000000000LL}})}), std::nullopt,
         "invalid value: integer `3000000000`, expected i32"},
        {"quota with a fraction", gauges({with(kDayA, {{"ggso", 12.5}})}), std::nullopt,
         "invalid type: floating point `12.5`, expected i64"},
        {"B without a date", gauges({kDayA, kMargin, without(kDayB, {"ggdd"})}), std::nullopt,
         "missing field `ggdd`"},
        {"a bad third entry", gauges({kDayA, kDayB, with(kDayB, {{"ggsr", "7"}})}), std::nullopt,
         "invalid type: string \"7\", expected i64"},
    };
    // Same checking scheme as the margin test: full equality on success, display text on failure.
    for (const auto& row : rows) {
        auto r = m::DayTradeStockInfo::from_reply(row.reply);
        if (row.expected) {
            ASSERT_TRUE(r) << row.label << ": " << r.error().display();
            EXPECT_EQ(*r, *row.expected) << row.label;
        } else {
            ASSERT_FALSE(r) << row.label;
            EXPECT_EQ(r.error().display(), row.error) << row.label;
        }
    }
}

// Failures carry a kind. A bad chosen entry is OtherError whose display is the decoder's text
// alone. No matching entry is EmptyDataError, and a reply without the list is
// EmptyTargetResponseError. Whenever the list itself cannot be walked, the result is
// ResponseParseError, with a prefixed display.
TEST(QuotaEntries, FailuresAreOfTheirOwnKinds) {
    using Kind = k::SdkError::Kind;
    // Empty when the error holds no SdkError, so the comparisons also fail for errors of a foreign
    // type.
    auto kind_of = [](const k::Error& e) {
        const auto* sdk = e.get<k::SdkError>();
        return sdk ? std::optional<Kind>(sdk->kind) : std::nullopt;
    };
    // A bad kept entry is the reader's text alone, not a parse failure.
    auto bad = m::MarginShortQuota::from_reply(gauges({without(kMargin, {"ggdd"})}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(kind_of(bad.error()), Kind::OtherError);
    auto bad_day = m::DayTradeStockInfo::from_reply(gauges({with(kDayA, {{"ggsr", -1.5}})}));
    ASSERT_FALSE(bad_day);
    EXPECT_EQ(kind_of(bad_day.error()), Kind::OtherError);
    EXPECT_EQ(bad_day.error().display(), "invalid type: floating point `-1.5`, expected i64");

    // kDayA alone has no kind-3 entry, so the margin query finds nothing.
    EXPECT_EQ(kind_of(m::MarginShortQuota::from_reply(gauges({kDayA})).error()), Kind::EmptyDataError);
    // An empty object has no XBIFSINSS path at all.
    EXPECT_EQ(kind_of(m::DayTradeStockInfo::from_reply(json::object()).error()), Kind::EmptyTargetResponseError);

    // A list that cannot be walked fails, for both queries, whatever its
    // entries would have given.
    const std::vector<std::pair<const char*, json>> unwalkable = {
        {"list is an object", gauges(json::object({{"0", kMargin}}))},
        {"list is a text", gauges("x")},
        {"entry is an array", gauges({kMargin, kDayA, json::array({3, "20240718"})})},
        {"entry without a kind", gauges({kMargin, kDayA, without(kDayB, {"ggno"})})},
        {"kind as text", gauges({kMargin, kDayA, with(kDayB, {{"ggno", "3"}})})},
        {"kind as a float", gauges({kMargin, kDayA, with(kDayB, {{"ggno", 3.0}})})},
        {"kind null", gauges({kMargin, kDayA, with(kDayB, {{"ggno", nullptr}})})},
    };
    // In the entry rows a usable margin entry and day-trade entry come first, yet both queries
    // fail. Every entry's kind is therefore read before any is chosen. The prefix is checked on
    // the margin result only.
    for (const auto& [label, reply] : unwalkable) {
        auto margin = m::MarginShortQuota::from_reply(reply);
        auto day = m::DayTradeStockInfo::from_reply(reply);
        ASSERT_FALSE(margin) << label;
        ASSERT_FALSE(day) << label;
        EXPECT_EQ(kind_of(margin.error()), Kind::ResponseParseError) << label;
        EXPECT_EQ(kind_of(day.error()), Kind::ResponseParseError) << label;
        EXPECT_TRUE(margin.error().display().starts_with("回傳格式解析失敗, 原因 ")) << label;
    }
}

// Optional fields print as None, or as Some( with the value indented on its own line and the
// parenthesis closed below. A negative quota such as -5 prints as is.
TEST(QuotaEntries, TextFormsWrapPresentValues) {
    EXPECT_EQ(m::text_form::multi_line(m::MarginShortQuota{std::nullopt, "20240718", 1000, {}, {}, {}, 60, {}}),
              "MarginShortQuota {\n"
              "    stock_no: None,\n"
              "    date: \"20240718\",\n"
              "    shortsell_orig_quota: Some(\n"
              "        1000,\n"
              "    ),\n"
              "    shortsell_tradable_quota: None,\n"
              "    margin_orig_quota: None,\n"
              "    margin_tradable_quota: None,\n"
              "    margin_ratio: Some(\n"
              "        60,\n"
              "    ),\n"
              "    short_ratio: None,\n"
              "}");
    EXPECT_EQ(m::text_form::multi_line(m::DayTradeStockInfo{"2330", "20240719", {}, -5, {}, {}, {}}),
              "DayTradeStockInfo {\n"
              "    stock_no: Some(\n"
              "        \"2330\",\n"
              "    ),\n"
              "    date: \"20240719\",\n"
              "    daytrade_orig_quota: None,\n"
              "    daytrade_tradable_quota: Some(\n"
              "        -5,\n"
              "    ),\n"
              "    precollect_single: None,\n"
              "    precollect_accumulate: None,\n"
              "    status: None,\n"
              "}");
}

// ----- the fills of a fill-history reply ---------------------------------------------

const json kFill = {{"date", "20240719"}, {"comp", 6460},     {"sett", "1234567"}, {"comm", "x0001"},
                    {"symb", "2330"},     {"losh", 1},        {"txtr", 0},         {"txse", "00001"},
                    {"fxse", "00000001"}, {"agpr", 580},      {"agsh", 1000},      {"fxpr", 580.5},
                    {"fxtm", "093015123"}, {"clor", "sim"}};

// Nests the fills under XBFTXFILS.XBFTXFILS, the path the fill reader walks.
json fill_reply(json fills) {
    return {{"TAStatus", {{"code", 0}}}, {"TASystem", {{"oprn", "GetXBFTXFIL"}}},
            {"XBFTXFILS", {{"XBFTXFILS", std::move(fills)}}}};
}

// The full display text of a fill-reply parse failure: a fixed prefix, the decoder's reason, then
// a fixed suffix.
std::string parse_failure(const std::string& reason) {
    return "回傳格式解析失敗, 原因 " + reason + " 請洽所屬營業員";
}

// Fills come back in list order. losh 1 reads as BSAction::Buy, and txtr 0 reads as
// OrderType::Stock. The integer agpr 580 becomes the price 580.0. A float comp of 6460.5 becomes
// the branch text "6460.5", and a null txse leaves seq_no empty.
TEST(FillHistoryReply, ReadsTheFillsInOrder) {
    const json second = with(kFill, {{"fxse", "00000002"}, {"comp", 6460.5}, {"txse", nullptr}});
    auto r = k::stock::order_result::fills_from_reply(fill_reply({kFill, second}));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], (m::FilledData{"20240719", "6460", "1234567", "x0001", "2330", m::BSAction::Buy,
                                      m::OrderType::Stock, "00001", "00000001", 580.0, 1000, 580.5, "093015123",
                                      "sim"}));
    EXPECT_EQ((*r)[1].filled_no, "00000002");
    EXPECT_EQ((*r)[1].branch_no, "6460.5");
    EXPECT_EQ((*r)[1].seq_no, std::nullopt);

    // The block given as an array of one value.
    auto array_form = k::stock::order_result::fills_from_reply(json::array({{{"XBFTXFILS", {kFill}}}}));
    ASSERT_TRUE(array_form) << array_form.error().display();
    ASSERT_EQ(array_form->size(), 1u);
    EXPECT_EQ((*array_form)[0], (*r)[0]);
}

// An empty list is a success with zero fills. A missing, null, non-object, empty-object or
// empty-array block counts as no data. A list that is not an array, a bad fill, or a reply of the
// wrong JSON shape is a parse failure.
TEST(FillHistoryReply, EmptyAbsentAndUnreadableReplies) {
    const std::string absent = "查無資料";
    struct Row {
        const char* label;
        json reply;
        std::string expected;  // "0 fills" for an empty list, else the display text
    };
    const std::vector<Row> rows = {
        {"empty list", fill_reply(json::array()), "0 fills"},
        {"empty reply object", json::object(), absent},
        {"only the status blocks", without(fill_reply(json::array()), {"XBFTXFILS"}), absent},
        {"block null", {{"XBFTXFILS", nullptr}}, absent},
        {"block an empty object", {{"XBFTXFILS", json::object()}}, absent},
        {"block a number", {{"XBFTXFILS", 5}}, absent},
        {"block a text", {{"XBFTXFILS", "x"}}, absent},
        {"block an empty array", {{"XBFTXFILS", json::array()}}, absent},
        {"array form holding null", json::array({nullptr}), absent},
        {"list null", fill_reply(nullptr), parse_failure("invalid type: null, expected a sequence")},
        {"list an object", fill_reply(kFill), parse_failure("invalid type: map, expected a sequence")},
        {"third fill bad", fill_reply({kFill, kFill, without(kFill, {"fxse"})}),
         parse_failure("missing field `fxse`")},
        {"branch as text", fill_reply({with(kFill, {{"comp", "6460"}})}),
         parse_failure("invalid type: string \"6460\", expected f64")},
        {"quantity as a float", fill_reply({kFill, with(kFill, {{"agsh", 1000.0}})}),
         parse_failure("invalid type: floating point `1000`, expected i32")},
        {"reply a text", json("x"), parse_failure("invalid type: string \"x\", expected struct FilledResponse")},
        {"reply a number", json(5), parse_failure("invalid type: integer `5`, expected struct FilledResponse")},
        {"reply null", json(nullptr), parse_failure("invalid type: null, expected struct FilledResponse")},
        {"reply an array of two", json::array({fill_reply(json::array()), 1}),
         parse_failure("invalid length 2, expected fewer elements in array")},
        {"reply an empty array", json::array(),
         parse_failure("invalid length 0, expected struct FilledResponse with 1 element")},
    };
    for (const auto& row : rows) {
        auto r = k::stock::order_result::fills_from_reply(row.reply);
        // Maps both outcomes to one string, so each row has a single expected text.
        const std::string got = r ? std::to_string(r->size()) + " fills" : r.error().display();
        EXPECT_EQ(got, row.expected) << row.label;
    }
}

// ----- today's date ----------------------------------------------------------------

// Today's date in the zone TZ names, as "%Y%m%d"; TZ is left set.
std::string strftime_today(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    // Read with the C library, as an independent check on today_local_text.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    // strftime returns the count of characters written, 8 for "%Y%m%d", and that count is used as
    // the length. A zero return would yield an empty string.
    return std::string(text, std::strftime(text, sizeof text, "%Y%m%d", &local));
}

// Saves TZ before each test and restores it after, clearing any replacement date source. Otherwise
// a zone or fixed date set by one test would leak into the next.
class TodayLocalText : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset TZ leaves saved_ empty, which TearDown reads as "unset it again".
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        // Cleared first, so a test that set a source and then failed an assertion still leaves the
        // clock in charge.
        k::types::set_today_source(nullptr);
        // tzset after the change makes later local-time calls use the restored zone.
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

    // today_local_text() in the zone, with what the C library says before and
    // after it (a day may turn between them).
    void expect_today_in(const char* tz) {
        // The result must equal the date from just before or just after, because midnight may pass
        // between the calls. It must also be eight digits.
        const std::string before = strftime_today(tz);
        const std::string got = k::types::today_local_text();
        const std::string after = strftime_today(tz);
        EXPECT_TRUE(got == before || got == after) << tz << ": " << got << " vs " << before << "/" << after;
        EXPECT_EQ(got.size(), 8u);
        EXPECT_EQ(got.find_first_not_of("0123456789"), std::string::npos) << got;
    }

private:
    // Empty when TZ was unset, which is distinct from TZ set to an empty value.
    std::optional<std::string> saved_;
};

TEST_F(TodayLocalText, FollowsTheLocalZone) {
    // Twenty-six hours apart: the two zones never share a date, so at least
    // one of them differs from the UTC date.
    expect_today_in("UTC-14");
    expect_today_in("UTC+12");
    // Ends in UTC, so a zone-independent date is also checked.
    expect_today_in("UTC0");
}

// A set source's text is returned on every call in place of the clock, and passing nullptr goes
// back to reading the local date.
TEST_F(TodayLocalText, TheSourceStandsInForTheClockUntilCleared) {
    // 20991231 cannot match today's date, so seeing it proves the source was used.
    k::types::set_today_source([] { return std::string("20991231"); });
    EXPECT_EQ(k::types::today_local_text(), "20991231");
    // A second call shows the source stays in effect after one use.
    EXPECT_EQ(k::types::today_local_text(), "20991231");
    k::types::set_today_source(nullptr);
    // After clearing, the result must again match the C library's date.
    expect_today_in("UTC0");
}

}  // namespace
