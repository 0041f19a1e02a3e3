// Records of the conditional-order service's query and cancel replies: the
// parent/child record and the order detail in both JSON forms (required and
// optional fields, the exact decoding texts, which failure wins), the two
// reply records with their status rule, and the text forms.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json_edits.hpp"
#include "kestal/models/condition/detail.hpp"
#include "kestal/models/condition/parent_child.hpp"
#include "kestal/models/condition/replies.hpp"

namespace sdk_core::kestal::models {
// Found by gtest through argument-dependent lookup, so a failing comparison prints the record in
// its multi-line text form instead of as raw bytes.
inline void PrintTo(const ParentChildRecord& r, std::ostream* os) { *os << text_form::multi_line(r); }
inline void PrintTo(const ConditionDetail& r, std::ostream* os) { *os << text_form::multi_line(r); }
}  // namespace sdk_core::kestal::models

namespace {

namespace m = sdk_core::kestal::models;
using kv_test::with;
using kv_test::without;
using nlohmann::json;

// What reading gave: "ok" or the decoding text.
template <class T> std::string outcome(const m::Decoded<T>& r) { return r ? "ok" : r.error().message; }

// One input for a reader, paired with the exact text expected back: "ok" or the decoding message.
struct Case {
    const char* label;
    json value;
    const char* expected;
};

// ----- ParentChildRecord -----------------------------------------------------

json child() {
    // The keyed form with all twelve keys. JSON keys differ from the field names; for example,
    // "acno" fills account and "statusErrorConvert" fills error_message.
    return json::parse(R"({
        "guid": "G1", "acno": "9809789", "contentConvert": "成交價 >= 580", "notifyConvert": "買進",
        "buySellConvert": "B", "productConvert": "2330", "priceConvert": "580.00", "stockNosConvert": "1000",
        "matchNosConvert": "0", "stDate": "2024/01/05", "statusCodeConvert": "洗價中", "statusErrorConvert": ""
    })");
}

// The record that both forms of child() must read into, listed in declaration order, which is also
// the positional order.
const m::ParentChildRecord kChild{"G1",     "9809789", "成交價 >= 580", "買進",   "B",          "2330",
                                  "580.00", "1000",    "0",             "2024/01/05", "洗價中", ""};

// The record's values as an array, in declaration order.
json child_array() {
    // Position, not key, decides the field here, so this order must follow the record's
    // declaration order.
    return json::array({"G1", "9809789", "成交價 >= 580", "買進", "B", "2330", "580.00", "1000", "0", "2024/01/05",
                        "洗價中", ""});
}

// The guid is this record's only optional text: an absent key, a null value or a null first
// element all read as no guid, while every other field stays as sent.
TEST(ParentChildRecord, ReadsBothFormsAndLeavesAnAbsentOrNullGuidWithoutValue) {
    auto keyed = m::ParentChildRecord::from_value(child());
    ASSERT_TRUE(keyed) << keyed.error().message;
    EXPECT_EQ(*keyed, kChild);

    // The positional form is read by index into the same twelve fields as the keyed form.
    auto positional = m::ParentChildRecord::from_value(child_array());
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(*positional, kChild);

    m::ParentChildRecord no_guid = kChild;
    no_guid.guid.reset();
    for (const json& value : {without(child(), {"guid"}), with(child(), {{"guid", nullptr}}),
                              [] {
                                  json a = child_array();
                                  a[0] = nullptr;
                                  return a;
                              }()}) {
        auto r = m::ParentChildRecord::from_value(value);
        ASSERT_TRUE(r) << value.dump() << ": " << r.error().message;
        EXPECT_EQ(*r, no_guid) << value.dump();
    }

    // Keys of other records, and keys that differ only in case, change nothing.
    auto extra = m::ParentChildRecord::from_value(
        with(child(), {{"batchNo", "B9"}, {"sOrderLevel", 1}, {"Guid", "X"}, {"ACNO", nullptr}}));
    // Keys are matched case-sensitively, so "Guid" and "ACNO" are unknown and override neither
    // guid nor account.
    ASSERT_TRUE(extra) << extra.error().message;
    EXPECT_EQ(*extra, kChild);
}

TEST(ParentChildRecord, ReportsTheReadersTexts) {
    // Eleven values drop the last one, thirteen add one, and position 7 (stockNosConvert) becomes
    // a number.
    json eleven = child_array();
    eleven.erase(eleven.end() - 1);
    json thirteen = child_array();
    thirteen.push_back("more");
    json bad_element = child_array();
    bad_element[7] = 1000;
    // Present values are checked in sorted key order before any missing field is reported. With
    // acno absent, the bad priceConvert wins; of buySellConvert and stDate, the alphabetically
    // first wins. Missing fields are reported in declaration order, so acno comes before stDate.
    // Arrays check their elements before their length.
    const std::vector<Case> cases = {
        {"null", nullptr, "invalid type: null, expected struct ParentChildRecord"},
        {"string", "G1", "invalid type: string \"G1\", expected struct ParentChildRecord"},
        {"number", 1.5, "invalid type: floating point `1.5`, expected struct ParentChildRecord"},
        {"first absent key in declaration order", without(child(), {"stDate", "acno"}), "missing field `acno`"},
        {"last required key", without(child(), {"statusErrorConvert"}), "missing field `statusErrorConvert`"},
        {"number in a text", with(child(), {{"stockNosConvert", 1000}}),
         "invalid type: integer `1000`, expected a string"},
        {"null in a text", with(child(), {{"acno", nullptr}}), "invalid type: null, expected a string"},
        {"guid neither text nor null", with(child(), {{"guid", true}}),
         "invalid type: boolean `true`, expected a string"},
        {"values read before absent keys", with(without(child(), {"acno"}), {{"priceConvert", 580}}),
         "invalid type: integer `580`, expected a string"},
        {"bad values: the smallest key wins", with(child(), {{"stDate", 1}, {"buySellConvert", false}}),
         "invalid type: boolean `false`, expected a string"},
        {"eleven values", eleven, "invalid length 11, expected struct ParentChildRecord with 12 elements"},
        {"thirteen values", thirteen, "invalid length 13, expected fewer elements in array"},
        {"bad element before the length", [] {
             // Element 1 is null and the array is one short; the type error is reported, not the
             // length.
             json a = child_array();
             a[1] = nullptr;
             a.erase(a.end() - 1);
             return a;
         }(),
         "invalid type: null, expected a string"},
        {"element of another type", bad_element, "invalid type: integer `1000`, expected a string"},
        {"empty array", json::array(), "invalid length 0, expected struct ParentChildRecord with 12 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(m::ParentChildRecord::from_value(c.value)), c.expected) << c.label;
}

TEST(ParentChildRecord, ListFailsAsAWholeOnItsFirstBadElement) {
    // Elements of one list may mix the keyed and positional forms.
    auto two = m::ParentChildRecord::list_from_value(json::array({child(), child_array()}));
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(*two, (std::vector<m::ParentChildRecord>{kChild, kChild}));

    // The first failing element decides the text: element 0's type error wins over element 1's
    // missing acno. A null list or an object is refused as not a sequence.
    const std::vector<Case> cases = {
        {"third lacks acno", json::array({child(), child(), without(child(), {"acno"})}), "missing field `acno`"},
        {"null element", json::array({child(), nullptr}), "invalid type: null, expected struct ParentChildRecord"},
        {"first bad element wins", json::array({with(child(), {{"acno", 1}}), without(child(), {"acno"})}),
         "invalid type: integer `1`, expected a string"},
        {"null list", nullptr, "invalid type: null, expected a sequence"},
        {"object list", child(), "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(m::ParentChildRecord::list_from_value(c.value)), c.expected) << c.label;
    // An empty array is a valid, empty list.
    EXPECT_EQ(outcome(m::ParentChildRecord::list_from_value(json::array())), "ok");
}

// ----- ConditionDetail -------------------------------------------------------

json detail() {
    // All 25 keys, with both nested lists empty and both counts given as texts.
    return json::parse(R"({
        "guid": "4f1c", "batchNo": "B001", "sOrderLevel": "1", "statusTime": "2024/01/05 09:01:02",
        "orderkindNoName": "單一條件", "parentGUID": "p-0", "ticketID": "2330", "amount": "580000",
        "childBatchNo": "C001", "acno": "9809789", "contentConvert": "成交價 >= 580", "notifyConvert": "買進",
        "buySellConvert": "B", "productConvert": "2330", "priceConvert": "580.00", "stockNosConvert": "1000",
        "matchNosConvert": "0", "subscribeTime": "2024/01/05 08:30:00", "stDate": "2024/01/05",
        "statusCodeConvert": "洗價中", "statusErrorConvert": "無", "detailRecordsCount": "1",
        "detailRecords": [], "parentChildRecordsCount": "0", "parentChildRecords": []
    })");
}

// The same values as an array, in declaration order.
json detail_array() {
    // Picks each value from detail() by key, in declaration order, so this array and detail()
    // always hold the same values.
    json a = json::array();
    for (const char* key :
         {"guid", "batchNo", "sOrderLevel", "statusTime", "orderkindNoName", "parentGUID", "ticketID", "amount",
          "childBatchNo", "acno", "contentConvert", "notifyConvert", "buySellConvert", "productConvert",
          "priceConvert", "stockNosConvert", "matchNosConvert", "subscribeTime", "stDate", "statusCodeConvert",
          "statusErrorConvert", "detailRecordsCount", "detailRecords", "parentChildRecordsCount",
          "parentChildRecords"})
        a.push_back(detail().at(key));
    return a;
}

// Designated initializers must follow declaration order in C++, so this list also fixes the
// positional order. Keys map to other names, such as "orderkindNoName" to condition_type and
// "parentChildRecords" to TPSLRecord.
m::ConditionDetail expected_detail() {
    return {.guid = "4f1c",
            .batch_no = "B001",
            .order_level = "1",
            .last_time = "2024/01/05 09:01:02",
            .condition_type = "單一條件",
            .parent_guid = "p-0",
            .symbol = "2330",
            .order_amount = "580000",
            .child_batch_no = "C001",
            .account = "9809789",
            .condition_content = "成交價 >= 580",
            .action = "買進",
            .condition_buy_sell = "B",
            .condition_symbol = "2330",
            .condition_price = "580.00",
            .condition_volume = "1000",
            .condition_filled_volume = "0",
            .create_time = "2024/01/05 08:30:00",
            .start_date = "2024/01/05",
            .status = "洗價中",
            .error_message = "無",
            .detail_records_count = "1",
            .detail_records = {},
            .TPSLCount = "0",
            .TPSLRecord = {}};
}

TEST(ConditionDetail, ReadsBothFormsWithTheirNestedRecords) {
    auto keyed = m::ConditionDetail::from_value(detail());
    ASSERT_TRUE(keyed) << keyed.error().message;
    EXPECT_EQ(*keyed, expected_detail());

    auto positional = m::ConditionDetail::from_value(detail_array());
    // The 25-element array reads into the same record as the keyed form.
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(*positional, expected_detail());

    // Nested records in either form; the counts are kept as sent, never
    // compared with the lists.
    auto nested = m::ConditionDetail::from_value(with(
        detail(), {{"detailRecords", json::array({child(), child_array()})},
                   {"detailRecordsCount", "5"},
                   {"parentChildRecords", json::array({without(child(), {"guid"})})}}));
    ASSERT_TRUE(nested) << nested.error().message;
    // Nested lists may mix the keyed and positional forms, as in the list reader.
    EXPECT_EQ(nested->detail_records, (std::vector<m::ParentChildRecord>{kChild, kChild}));
    EXPECT_EQ(nested->detail_records_count, "5");
    // "parentChildRecords" fills TPSLRecord; the child read there without a guid keeps no guid,
    // and its count stays "0" although one record was read.
    ASSERT_EQ(nested->TPSLRecord.size(), 1u);
    EXPECT_FALSE(nested->TPSLRecord[0].guid);
    EXPECT_EQ(nested->TPSLCount, "0");
}

TEST(ConditionDetail, OptionalTextsAreAbsentWhenMissingOrNull) {
    // Only these three fields are optional texts; every other text is required.
    m::ConditionDetail none = expected_detail();
    none.condition_type.reset();
    none.parent_guid.reset();
    none.error_message.reset();

    json nulls = detail_array();
    // Indexes 4, 5 and 20 are orderkindNoName, parentGUID and statusErrorConvert in the positional
    // form.
    nulls[4] = nulls[5] = nulls[20] = nullptr;
    for (const json& value :
         {without(detail(), {"orderkindNoName", "parentGUID", "statusErrorConvert"}),
          with(detail(), {{"orderkindNoName", nullptr}, {"parentGUID", nullptr}, {"statusErrorConvert", nullptr}}),
          nulls}) {
        auto r = m::ConditionDetail::from_value(value);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, none);
    }
    // The empty text is a value like any other.
    auto empty = m::ConditionDetail::from_value(with(detail(), {{"parentGUID", ""}}));
    ASSERT_TRUE(empty);
    // An empty parentGUID is kept as an empty text, not read as absent.
    EXPECT_EQ(empty->parent_guid, std::optional<std::string>(""));
}

// Unlike ParentChildRecord, the guid here is required, so a null guid is a type error. The same
// order rules hold: present values are checked first in sorted key order, so acno's error beats
// ticketID's, then missing fields in declaration order. A nested record's own text passes through
// unchanged, and arrays check their elements before their length.
TEST(ConditionDetail, ReportsTheReadersTexts) {
    json short_array = detail_array();
    short_array.erase(short_array.end() - 1);
    json long_array = detail_array();
    long_array.push_back("more");
    json bad_nested = detail_array();
    // Index 22 is detailRecords; its single element lacks acno, and that nested text is what the
    // array form reports.
    bad_nested[22] = json::array({without(child(), {"acno"})});
    const std::vector<Case> cases = {
        {"null", nullptr, "invalid type: null, expected struct ConditionDetail"},
        {"number", 7, "invalid type: integer `7`, expected struct ConditionDetail"},
        {"boolean", false, "invalid type: boolean `false`, expected struct ConditionDetail"},
        {"count as a number", with(detail(), {{"amount", 1000}}), "invalid type: integer `1000`, expected a string"},
        {"detail count as a number", with(detail(), {{"detailRecordsCount", 2}}),
         "invalid type: integer `2`, expected a string"},
        {"TPSL count as a number", with(detail(), {{"parentChildRecordsCount", 0.5}}),
         "invalid type: floating point `0.5`, expected a string"},
        {"null guid", with(detail(), {{"guid", nullptr}}), "invalid type: null, expected a string"},
        {"optional text of another type", with(detail(), {{"parentGUID", json::object()}}),
         "invalid type: map, expected a string"},
        {"missing symbol", without(detail(), {"ticketID"}), "missing field `ticketID`"},
        {"first missing in declaration order", without(detail(), {"amount", "sOrderLevel"}),
         "missing field `sOrderLevel`"},
        {"bad value before a missing key", with(without(detail(), {"guid"}), {{"amount", 1}}),
         "invalid type: integer `1`, expected a string"},
        {"bad values: the smallest key wins", with(detail(), {{"ticketID", 2330}, {"acno", 1}}),
         "invalid type: integer `1`, expected a string"},
        {"null list", with(detail(), {{"detailRecords", nullptr}}), "invalid type: null, expected a sequence"},
        {"object list", with(detail(), {{"parentChildRecords", child()}}), "invalid type: map, expected a sequence"},
        {"missing list", without(detail(), {"parentChildRecords"}), "missing field `parentChildRecords`"},
        {"key differing in case", with(without(detail(), {"guid"}), {{"GUID", "4f1c"}}), "missing field `guid`"},
        {"nested record's own error", with(detail(), {{"parentChildRecords", json::array({nullptr})}}),
         "invalid type: null, expected struct ParentChildRecord"},
        {"24 values", short_array, "invalid length 24, expected struct ConditionDetail with 25 elements"},
        {"26 values", long_array, "invalid length 26, expected fewer elements in array"},
        {"nested error in the array form", bad_nested, "missing field `acno`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(m::ConditionDetail::from_value(c.value)), c.expected) << c.label;

    // An empty nested list is accepted, and an unknown key is ignored whatever its value.
    EXPECT_EQ(outcome(m::ConditionDetail::from_value(with(detail(), {{"detailRecords", json::array()}}))), "ok");
    EXPECT_EQ(outcome(m::ConditionDetail::from_value(with(detail(), {{"unknown", {{"any", nullptr}}}}))), "ok");
}

// ----- replies ---------------------------------------------------------------

json ok_reply() { return {{"replyCode", "0"}, {"advisory", "查詢成功"}}; }

// The list is optional: an absent or null "responses" gives no list, while an empty array gives an
// empty one. The positional form is [responses, reply], and a capitalised "Responses" is just an
// unknown key.
TEST(ConditionDetailResult, TellsApartNoListAnEmptyListAndOrders) {
    struct Row {
        const char* label;
        json value;
        std::optional<std::size_t> listed;
    };
    const std::vector<Row> rows = {
        {"reply only", {{"reply", ok_reply()}}, std::nullopt},
        {"null list", {{"reply", ok_reply()}, {"responses", nullptr}}, std::nullopt},
        {"empty list", {{"reply", ok_reply()}, {"responses", json::array()}}, 0},
        {"two orders", {{"reply", ok_reply()}, {"responses", json::array({detail(), detail_array()})}}, 2},
        {"positional, null list", json::array({nullptr, ok_reply()}), std::nullopt},
        {"positional reply", json::array({json::array(), json::array({"0", ""})}), 0},
        {"unknown keys", {{"reply", ok_reply()}, {"Responses", 1}, {"x", nullptr}}, std::nullopt},
    };
    for (const auto& row : rows) {
        auto r = m::ConditionDetailResult::from_value(row.value);
        ASSERT_TRUE(r) << row.label << ": " << r.error().message;
        // Whether a list was read is compared first; the size is compared only when both sides
        // hold a list.
        EXPECT_EQ(r->responses.has_value(), row.listed.has_value()) << row.label;
        if (row.listed && r->responses) {
            EXPECT_EQ(r->responses->size(), *row.listed) << row.label;
        }
    }
}

// "reply" sorts before "responses", so a bad reply is reported before a bad order. A missing reply
// is reported only after the orders are read, so the order lacking acno wins over it. In the
// positional form, the first element is read as a list before the length is checked.
TEST(ConditionDetailResult, ReportsTheReadersTexts) {
    const std::vector<Case> cases = {
        {"no RESPONSE", nullptr, "invalid type: null, expected struct ConditionDetailResult"},
        {"string", "x", "invalid type: string \"x\", expected struct ConditionDetailResult"},
        {"no reply", {{"responses", json::array()}}, "missing field `reply`"},
        {"capital Reply is unknown", {{"Reply", ok_reply()}, {"responses", json::array()}}, "missing field `reply`"},
        {"null reply", {{"reply", nullptr}}, "invalid type: null, expected struct Reply"},
        {"reply code as a number", {{"reply", {{"replyCode", 0}, {"advisory", ""}}}},
         "invalid type: integer `0`, expected a string"},
        {"reply without advisory", {{"reply", {{"replyCode", "0"}}}}, "missing field `advisory`"},
        {"short reply array", {{"reply", json::array({"0"})}}, "invalid length 1, expected struct Reply with 2 elements"},
        {"long reply array", {{"reply", json::array({"0", "", ""})}},
         "invalid length 3, expected fewer elements in array"},
        {"object list", {{"reply", ok_reply()}, {"responses", json::object()}}, "invalid type: map, expected a sequence"},
        {"number list", {{"reply", ok_reply()}, {"responses", 3}}, "invalid type: integer `3`, expected a sequence"},
        {"null order", {{"reply", ok_reply()}, {"responses", json::array({nullptr})}},
         "invalid type: null, expected struct ConditionDetail"},
        {"string order", {{"reply", ok_reply()}, {"responses", json::array({"o"})}},
         "invalid type: string \"o\", expected struct ConditionDetail"},
        {"bad order without reply", {{"responses", json::array({without(detail(), {"acno"})})}},
         "missing field `acno`"},
        {"reply read before the list", {{"reply", 1}, {"responses", json::array({nullptr})}},
         "invalid type: integer `1`, expected struct Reply"},
        {"positional, one element", json::array({json::array()}),
         "invalid length 1, expected struct ConditionDetailResult with 2 elements"},
        {"positional, three elements", json::array({nullptr, ok_reply(), 1}),
         "invalid length 3, expected fewer elements in array"},
        {"positional bad list before the length", json::array({1}), "invalid type: integer `1`, expected a sequence"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(m::ConditionDetailResult::from_value(c.value)), c.expected) << c.label;
}

TEST(CancelResult, ReportsTheReadersTexts) {
    // CancelResult holds only the reply: either an object with "reply" (other keys ignored) or a
    // one-element array.
    const std::vector<Case> cases = {
        {"object", {{"reply", ok_reply()}, {"guid", "x"}}, "ok"},
        {"array", json::array({ok_reply()}), "ok"},
        {"no RESPONSE", nullptr, "invalid type: null, expected struct CancelResult"},
        {"no reply", json::object(), "missing field `reply`"},
        {"empty array", json::array(), "invalid length 0, expected struct CancelResult with 1 element"},
        {"two elements", json::array({ok_reply(), ok_reply()}), "invalid length 2, expected fewer elements in array"},
        {"bad reply", {{"reply", "0"}}, "invalid type: string \"0\", expected struct Reply"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(m::CancelResult::from_value(c.value)), c.expected) << c.label;
}

// Only the one-character code "0" is success; otherwise the advisory is the
// whole message, whatever else the reply holds.
TEST(ConditionReplies, SucceedOnlyOnCodeZero) {
    struct Row {
        const char* code;
        bool success;
    };
    // Codes that differ from "0" by a digit, by a space on either side, or by being empty all
    // fail.
    for (const Row row : {Row{"0", true}, Row{"00", false}, Row{" 0", false}, Row{"", false}, Row{"1", false},
                          Row{"0 ", false}}) {
        // Success rows carry an empty advisory; failing rows carry the text checked below.
        const m::Reply reply{row.code, row.success ? "" : "委託不存在"};
        auto listed =
            m::ConditionDetailResult{std::vector<m::ConditionDetail>{expected_detail()}, reply}.into_result();
        // The same reply decides both results, so the two reader types follow one status rule.
        auto cancelled = m::CancelResult{reply}.into_result();
        ASSERT_EQ(listed.has_value(), row.success) << '"' << row.code << '"';
        ASSERT_EQ(cancelled.has_value(), row.success) << '"' << row.code << '"';
        if (row.success) {
            EXPECT_EQ(*listed, std::vector<m::ConditionDetail>{expected_detail()});
            // A successful list comes back unchanged, and a successful cancellation yields an
            // empty text here.
            EXPECT_EQ(*cancelled, "");
        } else {
            EXPECT_EQ(listed.error().display(), "委託不存在");
            EXPECT_EQ(cancelled.error().display(), "委託不存在");
            // The failure holds an SdkError, reachable through get.
            EXPECT_NE(listed.error().get<sdk_core::kestal::SdkError>(), nullptr);
        }
    }
    // A successful reply without a list lists nothing.
    auto none = m::ConditionDetailResult{std::nullopt, {"0", ""}}.into_result();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // An empty advisory on failure is an empty message.
    auto refused = m::CancelResult{{"9", ""}}.into_result();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "");
}

// ----- text forms ------------------------------------------------------------

TEST(ConditionTextForm, NestedRecordsAreIndentedAndOptionalTextsBare) {
    // Field names are printed, not JSON keys. Texts are quoted with quote, backslash and newline
    // escaped, and every field line ends with a comma, the last one included.
    m::ParentChildRecord leg = kChild;
    leg.condition_content = "a\"b\\c\n";
    EXPECT_EQ(m::text_form::multi_line(leg),
              "ParentChildRecord {\n"
              "    guid: \"G1\",\n"
              "    account: \"9809789\",\n"
              "    condition_content: \"a\\\"b\\\\c\\n\",\n"
              "    action: \"買進\",\n"
              "    condition_buy_sell: \"B\",\n"
              "    condition_symbol: \"2330\",\n"
              "    condition_price: \"580.00\",\n"
              "    condition_volume: \"1000\",\n"
              "    condition_filled_volume: \"0\",\n"
              "    start_date: \"2024/01/05\",\n"
              "    status: \"洗價中\",\n"
              "    error_message: \"\",\n"
              "}");

    m::ConditionDetail d = expected_detail();
    d.parent_guid.reset();
    d.TPSLRecord = {kChild};
    d.TPSLRecord[0].guid.reset();
    // Absent optional texts print as a bare None. Nested records are indented four more spaces per
    // level, each record closes with "}," and the list closes with "],".
    const std::string text = m::text_form::multi_line(d);
    EXPECT_TRUE(text.starts_with("ConditionDetail {\n    guid: \"4f1c\",\n    batch_no: \"B001\",\n")) << text;
    EXPECT_NE(text.find("\n    condition_type: \"單一條件\",\n    parent_guid: None,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    detail_records: [],\n    TPSLCount: \"0\",\n    TPSLRecord: [\n"
                        "        ParentChildRecord {\n            guid: None,\n            account: \"9809789\",\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("            error_message: \"\",\n        },\n    ],\n}")) << text;
}

}  // namespace
