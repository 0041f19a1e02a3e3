// The table-driven record reader: object and array forms, required and
// optional fields, aliases, nested records, lists, number-as-text fields,
// the exact decoding texts, and JSON pointers into replies.
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestal/models/json_view.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/utils.hpp"

namespace fixtures {

namespace m = sdk_core::kestal::models;
namespace u = sdk_core::kestal::models::utils;

// Six fields, one required, the rest optional of several kinds.
struct Detail {
    // The only member that is not optional is tttm, so it is the one required key. Position 0 in
    // the array form fills tttp, and `.named("kind")` changes only the name that `for_each_field`
    // reports; the key stays "tttp".
    std::optional<std::int32_t> tttp;
    std::string tttm;
    std::optional<double> ttor;
    std::optional<std::string> ttsq;
    std::optional<std::int64_t> ttqy;
    std::optional<std::string> ttcm;
};
// Field order in this table sets the array-form positions, so `[1,"t",null,null,null,null]` fills
// tttp with 1 and tttm with "t". It also sets the length the reader demands, which is six
// elements.
constexpr auto fields(m::type_tag<Detail>) {
    using m::field;
    return m::record<Detail>("Detail", field("tttp", &Detail::tttp).named("kind"), field("tttm", &Detail::tttm),
                             field("ttor", &Detail::ttor), field("ttsq", &Detail::ttsq),
                             field("ttqy", &Detail::ttqy), field("ttcm", &Detail::ttcm));
}

// A one-field holder of a list.
struct Wrap {
    // Because the list is optional, a null under "XBFTXSTTS" leaves it empty. A non-list value
    // fails with "expected a sequence". In the array form the record needs exactly one element.
    std::optional<std::vector<Detail>> details;
};
constexpr auto fields(m::type_tag<Wrap>) {
    return m::record<Wrap>("Wrap", m::field("XBFTXSTTS", &Wrap::details));
}

// Number-as-text, enum codes and plain numbers side by side.
struct Fill {
    std::string date;
    std::string branch_no;
    std::optional<std::string> expiry;
    sdk_core::kestal::models::BSAction side = {};
    std::optional<sdk_core::kestal::models::CallPut> call_put;
    double price = 0;
    std::int64_t quantity = 0;
    std::string price_text;
    std::optional<double> strike;
    std::optional<Wrap> order;
    std::optional<m::Json> extra;
};
// Each converter turns one wire form into the member's type. For example, comp 6460 becomes
// "6460", exdt 20240719 becomes "20240719", losh 1 and 2 become Buy and Sell, cpfg 2 becomes Put,
// and stpr 1234 becomes 123.4. XTRA keeps whatever JSON it holds.
constexpr auto fields(m::type_tag<Fill>) {
    using m::field;
    return m::record<Fill>(
        "Fill", field("date", &Fill::date),
        field("comp", &Fill::branch_no, u::deserialize_number_as_string).named("branch_no"),
        field("exdt", &Fill::expiry, u::deserialize_opt_integer_as_string).named("expiry"),
        field("losh", &Fill::side, u::deserialize_bs_action).named("buy_sell"),
        field("cpfg", &Fill::call_put, u::deserialize_opt_call_put), field("agpr", &Fill::price),
        field("agsh", &Fill::quantity), field("txpr", &Fill::price_text),
        field("stpr", &Fill::strike, u::deserialize_opt_tenths), field("ordr", &Fill::order),
        field("XTRA", &Fill::extra));
}

// Both members are required strings, so an object lacking either key fails to read as a Reply.
struct Reply {
    std::string reply_code;
    std::string advisory;
};
constexpr auto fields(m::type_tag<Reply>) {
    return m::record<Reply>("Reply", m::field("replyCode", &Reply::reply_code), m::field("advisory", &Reply::advisory));
}

// The only field is optional, so every JSON object reads as a Guid, even an object without "GUID".
// `first_of` relies on this when it tries alternatives in order.
struct Guid {
    std::optional<std::string> guid;
};
constexpr auto fields(m::type_tag<Guid>) { return m::record<Guid>("Guid", m::field("GUID", &Guid::guid)); }

// A field answering to several keys, then a nested record.
struct Placed {
    Guid result;
    Reply reply;
};
// Any one of the four keys fills `result`. Two different aliases in one object count as the same
// field given twice and are reported under the first key, "SmartOrderResponse". Repeating one
// alias is treated like any repeated key: the later value wins.
constexpr auto fields(m::type_tag<Placed>) {
    return m::record<Placed>(
        "Placed",
        m::field("SmartOrderResponse", &Placed::result)
            .also("SmartOrder2Response", "SmartOrderAPIResponse", "SmartOrderDTResponse"),
        m::field("reply", &Placed::reply));
}

// Readable from an object only.
struct ObjectOnly {
    std::string date;
};
constexpr auto fields(m::type_tag<ObjectOnly>) {
    // The table is the same as usual, but `object_only()` makes the reader reject an array with
    // "invalid type: sequence".
    return m::record<ObjectOnly>("ObjectOnly", m::field("date", &ObjectOnly::date)).object_only();
}

}  // namespace fixtures

namespace {

using namespace fixtures;
using nlohmann::json;

// The decoding error's message, or "ok". The same text is also read from a
// parsed document (json_view.hpp); where the two readers disagree, the
// result shows both.
template <class R> std::string outcome(const R& r) { return r ? "ok" : r.error().message; }
// Records here mostly have no ==; a vector claims one whatever its elements.
template <class T> constexpr bool comparable = std::equality_comparable<T>;
// This specialization checks the element type. Without it, `agreed` would try to instantiate
// `operator==` for a vector of records that have none, and the code would not compile.
template <class T> constexpr bool comparable<std::vector<T>> = std::equality_comparable<T>;
// Both readers must produce the same message before their values are compared. When both succeed
// and the type has `==`, the two decoded values must also be equal. For example, "ok" versus
// "missing field `tttm`" returns the combined "tree: … | document: …" text.
template <class A, class B> std::string agreed(const A& from_tree, const B& from_document) {
    const std::string a = outcome(from_tree), b = outcome(from_document);
    if (a != b) return "tree: " + a + " | document: " + b;
    if constexpr (comparable<typename A::value_type>)
        if (from_tree && !(*from_tree == *from_document)) return "tree and document read different records";
    return a;
}
template <class T> std::string error_of(const std::string& text) {
    // If the document parser rejects the text, the row fails with a message that names the input
    // instead of comparing readers.
    const auto doc = sdk_core::foundation::JsonDocument::parse(text, 128);
    if (!doc) return "the document parser declined " + text;
    // The same text is decoded twice: once from an nlohmann tree and once through a `JsonView`
    // over the parsed document. This checks that both input paths report identical errors.
    return agreed(m::from_value<T>(json::parse(text)), m::from_value<T>(m::JsonView(*doc)));
}
template <class T> std::string list_error_of(const std::string& text) {
    const auto doc = sdk_core::foundation::JsonDocument::parse(text, 128);
    if (!doc) return "the document parser declined " + text;
    return agreed(m::list_from_value<T>(json::parse(text)), m::list_from_value<T>(m::JsonView(*doc)));
}

// `decode` holds one of the bound helpers, such as `error_of<Fill>`, so one table can mix rows for
// every record type.
struct ErrorRow {
    const char* label;
    std::function<std::string(const std::string&)> decode;
    std::string input;
    std::string expected;
};

TEST(RecordReader, ReportsTheExactDecodingText) {
    const auto detail = error_of<Detail>;
    const auto wrap = error_of<Wrap>;
    const auto fill = error_of<Fill>;
    const auto placed = error_of<Placed>;
    const auto details = list_error_of<Detail>;
    // This fragment holds every required Fill key without braces. Rows append one more key to it,
    // and because a repeated key takes its later value, `"comp":"6460"` overrides the 6460 given
    // here.
    const std::string fill_ok = R"("date":"20240719","comp":6460,"losh":1,"agpr":1.5,"agsh":1,"txpr":"1.5")";

    // The ordering rules follow from the rows themselves. A type error is reported ahead of a
    // missing key. Among bad entries, the key that sorts first in byte order is reported: "ttor"
    // sorts before "tttp", so its f64 error wins even though "tttp" comes first in the text.
    const std::vector<ErrorRow> rows = {
        // Required and optional fields, object form.
        {"empty object", detail, "{}", "missing field `tttm`"},
        {"required null", detail, R"({"tttm":null})", "invalid type: null, expected a string"},
        {"fraction for i32", detail, R"({"tttm":"a","tttp":1.5})", "invalid type: floating point `1.5`, expected i32"},
        {"i32 too large", detail, R"({"tttm":"a","tttp":3000000000})",
         "invalid value: integer `3000000000`, expected i32"},
        {"i32 too small", detail, R"({"tttm":"a","tttp":-2147483649})",
         "invalid value: integer `-2147483649`, expected i32"},
        {"text for i32", detail, R"({"tttm":"a","tttp":"1"})", "invalid type: string \"1\", expected i32"},
        {"quoted text", detail, R"({"tttm":"a","tttp":"say \"hi\" \\"})",
         R"(invalid type: string "say \"hi\" \\", expected i32)"},
        {"text for f64", detail, R"({"tttm":"a","ttor":"12"})", "invalid type: string \"12\", expected f64"},
        {"bool for f64", detail, R"({"tttm":"a","ttor":true})", "invalid type: boolean `true`, expected f64"},
        {"number for text", detail, R"({"tttm":7})", "invalid type: integer `7`, expected a string"},
        {"object for text", detail, R"({"tttm":{}})", "invalid type: map, expected a string"},
        {"i64 fraction", detail, R"({"tttm":"a","ttqy":1e30})",
         "invalid type: floating point `1000000000000000000000000000000`, expected i64"},
        {"i64 too large", detail, R"({"tttm":"a","ttqy":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        // Keys match byte for byte.
        {"key in capitals", detail, R"({"TTTM":"a"})", "missing field `tttm`"},
        {"key with blank", detail, R"({"tttm ":"a"})", "missing field `tttm`"},
        {"key shortened", detail, R"({"ttt":"a"})", "missing field `tttm`"},
        // Unknown keys before, between and after the table's are passed over
        // and the fields around them still found.
        {"unknown keys around", detail, R"({"a":1,"tttm":"x","ttt":2,"tttma":3,"tttp":"1","zz":4})",
         "invalid type: string \"1\", expected i32"},
        {"unknown key between two fields", detail, R"({"zz":4,"tttm":"x","ttcz":1,"ttor":"1","aa":0})",
         "invalid type: string \"1\", expected f64"},
        // A type error comes before a missing key; of two bad entries the first key wins.
        {"type before missing", fill, R"({"agpr":"x"})", "invalid type: string \"x\", expected f64"},
        {"first key wins", fill, R"({"txpr":1,"date":5})", "invalid type: integer `5`, expected a string"},
        // The record itself of the wrong kind.
        {"number", detail, "5", "invalid type: integer `5`, expected struct Detail"},
        {"negative", detail, "-5", "invalid type: integer `-5`, expected struct Detail"},
        {"null", detail, "null", "invalid type: null, expected struct Detail"},
        {"text", detail, R"("x")", "invalid type: string \"x\", expected struct Detail"},
        {"boolean", detail, "false", "invalid type: boolean `false`, expected struct Detail"},
        {"fraction", detail, "1.0", "invalid type: floating point `1`, expected struct Detail"},
        {"array of object-only", error_of<ObjectOnly>, R"(["20240719"])",
         "invalid type: sequence, expected struct ObjectOnly"},
        // Array form.
        {"short array", detail, R"([1,"a"])", "invalid length 2, expected struct Detail with 6 elements"},
        {"empty array", detail, "[]", "invalid length 0, expected struct Detail with 6 elements"},
        {"long array", detail, R"([1,"a",null,null,null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        {"bad element before short", detail, R"(["a"])", "invalid type: string \"a\", expected i32"},
        {"optional position null is fine, required is not", detail, R"([null,null,null,null,null,null])",
         "invalid type: null, expected a string"},
        {"one-field record short", wrap, "[]", "invalid length 0, expected struct Wrap with 1 element"},
        // Lists.
        {"list from object", details, "{}", "invalid type: map, expected a sequence"},
        {"list from null", details, "null", "invalid type: null, expected a sequence"},
        {"list element lacks key", details, R"([{"tttm":"a"},{"tttp":1}])", "missing field `tttm`"},
        {"list element wrong kind", details, R"([{"tttm":"a"},5.0])",
         "invalid type: floating point `5`, expected struct Detail"},
        {"list field of wrong kind", wrap, R"({"XBFTXSTTS":{}})", "invalid type: map, expected a sequence"},
        {"list field element", wrap, R"({"XBFTXSTTS":[{"tttm":"a"},{}]})", "missing field `tttm`"},
        // Number as text, integer as text, enum codes, nested records.
        {"branch code as text", fill, "{" + fill_ok + R"(,"comp":"6460"})",
         "invalid type: string \"6460\", expected f64"},
        {"integer as text fraction", fill, "{" + fill_ok + R"(,"exdt":202407.5})",
         "invalid type: floating point `202407.5`, expected i64"},
        {"integer as text too large", fill, "{" + fill_ok + R"(,"exdt":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"enum code as text", fill, "{" + fill_ok + R"(,"losh":"1"})", "invalid type: string \"1\", expected i64"},
        {"call/put unknown", fill, "{" + fill_ok + R"(,"cpfg":3})", "3 parse CallPut to Enum error"},
        {"tenths as text", fill, "{" + fill_ok + R"(,"stpr":"5"})", "invalid type: string \"5\", expected f64"},
        {"nested record error", fill, "{" + fill_ok + R"(,"ordr":{"XBFTXSTTS":[{"tttp":1}]}})",
         "missing field `tttm`"},
        {"nested record wrong kind", fill, "{" + fill_ok + R"(,"ordr":"x"})",
         "invalid type: string \"x\", expected struct Wrap"},
        // Alias keys.
        {"two aliases", placed, R"({"SmartOrderResponse":{},"SmartOrder2Response":{},"reply":{}})",
         "duplicate field `SmartOrderResponse`"},
        {"two other aliases", placed, R"({"SmartOrderAPIResponse":{},"SmartOrderDTResponse":{}})",
         "duplicate field `SmartOrderResponse`"},
        {"one alias twice", placed, R"({"SmartOrderDTResponse":{},"SmartOrderDTResponse":{},"reply":{}})",
         "missing field `replyCode`"},
        // A key given twice: the later value counts; of two bad entries the
        // key first in byte order wins, wherever the text has it.
        {"later duplicate wins", detail, R"({"tttm":"a","tttm":5})", "invalid type: integer `5`, expected a string"},
        {"later duplicate mends", detail, R"({"tttm":5,"tttm":"a","tttp":"x","tttp":2})", "ok"},
        {"first key in byte order", detail, R"({"tttp":"1","ttor":"1","tttm":"a"})",
         "invalid type: string \"1\", expected f64"},
        {"no alias", placed, R"({"reply":{"replyCode":"0","advisory":""}})", "missing field `SmartOrderResponse`"},
        {"nested missing", placed, R"({"SmartOrderResponse":{},"reply":{"replyCode":"0"}})",
         "missing field `advisory`"},
    };
    // The trace gives every failure its row label and input, because one test body checks every
    // row.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.label) + ": " + r.input);
        EXPECT_EQ(r.decode(r.input), r.expected);
    }
}

TEST(RecordReader, ReadsTheObjectFormByKey) {
    // Only the required key is present, so all five optional members must come back absent.
    auto d = m::from_value<Detail>(json::parse(R"({"tttm":"093000123"})"));
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->tttm, "093000123");
    EXPECT_FALSE(d->tttp || d->ttor || d->ttsq || d->ttqy || d->ttcm);

    // Optional keys present with null are absent; integers widen to double;
    // unknown keys, however large, are skipped.
    json big = json::array();
    // A thousand nested objects under the unknown key "zzzz" show that the reader skips an
    // unmatched value whole, whatever its size.
    for (int i = 0; i < 1000; ++i) big.push_back({{"k", i}, {"v", json::array({i, "x", nullptr})}});
    // The minimum is written as `-9223372036854775807LL - 1` because 9223372036854775808 does not
    // fit in `long long`, so negating that literal is not possible.
    json obj = {{"tttm", "t"}, {"tttp", nullptr}, {"ttor", 12}, {"ttqy", -9223372036854775807LL - 1},
                {"zzzz", big}, {"AAAA", "unknown"}};
    d = m::from_value<Detail>(obj);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_FALSE(d->tttp);
    ASSERT_TRUE(d->ttor);
    EXPECT_EQ(*d->ttor, 12.0);
    EXPECT_EQ(d->ttqy, std::numeric_limits<std::int64_t>::min());

    // A key written twice in the text keeps its later value.
    d = m::from_value<Detail>(json::parse(R"({"tttm":"first","tttm":"second"})"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tttm, "second");
}

TEST(RecordReader, ReadsTheArrayFormByPosition) {
    // In the array form, the element at position i fills the table's field i. Nulls at optional
    // positions leave those members absent.
    auto d = m::from_value<Detail>(json::parse(R"([1,"t",null,null,null,null])"));
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->tttp, 1);
    EXPECT_EQ(d->tttm, "t");
    EXPECT_FALSE(d->ttor || d->ttsq || d->ttqy || d->ttcm);

    d = m::from_value<Detail>(json::parse(R"([null,"t",2.5,"s",7,"c"])"));
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->ttor, 2.5);
    EXPECT_EQ(d->ttsq, "s");
    EXPECT_EQ(d->ttqy, 7);
    EXPECT_EQ(d->ttcm, "c");

    // Records nest in either form.
    auto w = m::from_value<Wrap>(json::parse(R"([[[null,"a",null,null,null,null],{"tttm":"b"}]])"));
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE(w->details);
    ASSERT_EQ(w->details->size(), 2u);
    EXPECT_EQ((*w->details)[0].tttm, "a");
    EXPECT_EQ((*w->details)[1].tttm, "b");
}

TEST(RecordReader, ReadsNumbersAsTextEnumsAndNestedValues) {
    // These keys are exactly the six required Fill fields, so `base` decodes on its own and every
    // optional member stays empty.
    const json base = {{"date", "20240719"}, {"comp", 6460}, {"losh", 2}, {"agpr", 12}, {"agsh", 3000},
                       {"txpr", "12.5"}};
    auto f = m::from_value<Fill>(base);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->branch_no, "6460");
    EXPECT_EQ(f->side, m::BSAction::Sell);
    EXPECT_EQ(f->price, 12.0);
    EXPECT_EQ(f->quantity, 3000);
    EXPECT_FALSE(f->expiry || f->call_put || f->strike || f->order || f->extra);

    struct Row {
        json comp;
        std::string text;
    };
    // Each row shows the number-as-text converter's output. 6460.0 drops its ".0".
    // 9007199254740993 (2^53+1) comes back as 9007199254740992, so the value passes through a
    // double. 1e21 is written out in full digits, not in exponent form.
    for (const auto& r : std::vector<Row>{{6460, "6460"},
                                          {6460.0, "6460"},
                                          {64.5, "64.5"},
                                          {-3, "-3"},
                                          {json(9007199254740993ULL), "9007199254740992"},
                                          {1e21, "1000000000000000000000"}}) {
        json v = base;
        v["comp"] = r.comp;
        auto got = m::from_value<Fill>(v);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->branch_no, r.text) << r.comp.dump();
    }

    json v = base;
    v["exdt"] = 20240719;
    v["cpfg"] = 2;
    v["stpr"] = 1234;
    // A null list inside a present object still gives a present `order` whose `details` are empty.
    v["ordr"] = {{"XBFTXSTTS", nullptr}};
    v["XTRA"] = {{"any", json::array({1, "two"})}};
    f = m::from_value<Fill>(v);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->expiry, "20240719");
    EXPECT_EQ(f->call_put, m::CallPut::Put);
    EXPECT_EQ(f->strike, 123.4);
    ASSERT_TRUE(f->order);
    EXPECT_FALSE(f->order->details);
    EXPECT_EQ(f->extra, (json{{"any", json::array({1, "two"})}}));

    // A JSON null leaves an optional nested record or an optional `Json` empty; it is not kept as
    // a stored null.
    v["XTRA"] = nullptr;
    v["ordr"] = nullptr;
    f = m::from_value<Fill>(v);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_FALSE(f->extra);
    EXPECT_FALSE(f->order);
}

// Every alias key must fill the same member and leave the other field readable.
TEST(RecordReader, AnyOneAliasKeyFillsTheField) {
    for (const char* key : {"SmartOrderResponse", "SmartOrder2Response", "SmartOrderAPIResponse",
                            "SmartOrderDTResponse"}) {
        json v = {{key, {{"GUID", "g-1"}}}, {"reply", {{"replyCode", "0"}, {"advisory", "ok"}}}};
        auto p = m::from_value<Placed>(v);
        ASSERT_TRUE(p) << key << ": " << p.error().message;
        EXPECT_EQ(p->result.guid, "g-1") << key;
        EXPECT_EQ(p->reply.advisory, "ok");
    }
}

TEST(RecordReader, ListsReadInOrderAndFailWhole) {
    // An empty array is a valid empty list, not an error.
    auto empty = m::list_from_value<Detail>(json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    json items = json::array();
    // Three thousand elements are enough to check that element order survives and nothing is
    // dropped.
    for (int i = 0; i < 3000; ++i) items.push_back({{"tttm", std::to_string(i)}});
    auto list = m::list_from_value<Detail>(items);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 3000u);
    EXPECT_EQ(list->front().tttm, "0");
    EXPECT_EQ(list->back().tttm, "2999");

    // A list of plain values and a custom element reader.
    auto codes = m::list_from_value<m::BSAction>(json::array({1, 2}), u::deserialize_bs_action);
    ASSERT_TRUE(codes);
    EXPECT_EQ(*codes, (std::vector{m::BSAction::Buy, m::BSAction::Sell}));
    // One bad element fails the whole list. The error is the element's own message, with no
    // partial result.
    auto texts = m::list_from_value<std::string>(json::array({"a", 1}));
    ASSERT_FALSE(texts);
    EXPECT_EQ(texts.error().message, "invalid type: integer `1`, expected a string");
}

// `first_of` tries its types left to right and returns the first that decodes. Reply needs both of
// its keys, while Guid accepts any object, so swapping the order changes which type comes back.
TEST(RecordReader, FirstFittingAlternativeWins) {
    const json reply = {{"replyCode", "0"}, {"advisory", "a"}};
    // Guid fits any object, so the order of the alternatives decides.
    auto r = m::first_of<Reply, Guid>(reply, "Either");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(std::holds_alternative<Reply>(*r));
    r = m::first_of<Reply, Guid>(json{{"GUID", "g"}}, "Either");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(std::holds_alternative<Guid>(*r));
    EXPECT_EQ(std::get<Guid>(*r).guid, "g");
    auto g = m::first_of<Guid, Reply>(reply, "Either");
    ASSERT_TRUE(g);
    EXPECT_TRUE(std::holds_alternative<Guid>(*g));

    // When no alternative fits, the error names the label passed in, here "Headers", not any of
    // the types.
    auto none = m::first_of<Reply, Detail>(json{{"advisory", "a"}}, "Headers");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "data did not match any variant of untagged enum Headers");
}

TEST(RecordReader, TablesAreIntrospectable) {
    // These checks run at compile time. A field carries its key, its name (which differs from the
    // key once `.named` is used) and its member pointer. `required` follows from the member not
    // being optional.
    static_assert(m::table_of<Fill>.size == 11);
    static_assert(std::get<1>(m::table_of<Fill>.fields).key == "comp");
    static_assert(std::get<1>(m::table_of<Fill>.fields).name == "branch_no");
    static_assert(std::get<1>(m::table_of<Fill>.fields).member == &Fill::branch_no);
    static_assert(std::get<0>(m::table_of<Fill>.fields).required);
    static_assert(!std::get<2>(m::table_of<Fill>.fields).required);
    static_assert(m::match_field<Placed>("SmartOrderDTResponse") == 0);
    static_assert(m::match_field<Placed>("reply") == 1);
    // No key matches "Reply", because matching is byte for byte. The result equals Placed's field
    // count, 2, so an index past the last field means "no field".
    static_assert(m::match_field<Placed>("Reply") == 2);
    static_assert(m::match_field<Detail>("tttm") == 1);

    std::vector<std::string> names;
    // Fields are visited in table order, and their names are reported, so "kind" appears where the
    // key is "tttp".
    m::for_each_field<Detail>([&](const auto& f) { names.emplace_back(f.name); });
    EXPECT_EQ(names, (std::vector<std::string>{"kind", "tttm", "ttor", "ttsq", "ttqy", "ttcm"}));
}

// Each value is written with the fewest digits that read back to the same double, and never in
// exponent form. 0.1 stays "0.1". 5e-324 becomes "0.", then 323 zeros, then "5". The largest
// double is written as 17 digits followed by 292 zeros.
TEST(DecimalText, IsShortestPlainDecimal) {
    const std::vector<std::pair<double, std::string>> rows = {
        {6460, "6460"},
        {64.5, "64.5"},
        {0.1, "0.1"},
        {-1.5, "-1.5"},
        {0, "0"},
        {1e21, "1000000000000000000000"},
        {0.0000001, "0.0000001"},
        {123456789.125, "123456789.125"},
        {9007199254740993.0, "9007199254740992"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(m::decode::decimal_text(value), text);
}

// Pointers follow JSON Pointer syntax. "" selects the whole body and "/" selects the empty key.
// "~1" stands for "/" and "~0" for "~". An index with a leading zero, "-", an index past the end,
// a step into a string, an unknown escape, or a pointer without a leading slash each find nothing.
TEST(JsonPointer, FindsMembersOfReplies) {
    const json body = json::parse(R"({"XBFTXORDS":{"XBFTXORDS":[{"a":1},{"b":2}]},
                                      "a/b":1,"m~n":2,"":3,"s":"text"})");
    struct Row {
        const char* pointer;
        std::optional<json> expected;
    };
    const std::vector<Row> rows = {
        {"", body},
        {"/XBFTXORDS/XBFTXORDS", body["XBFTXORDS"]["XBFTXORDS"]},
        {"/XBFTXORDS/XBFTXORDS/1/b", 2},
        {"/a~1b", 1},
        {"/m~0n", 2},
        {"/", 3},
        {"/XBFTXORDS/XBFTXORDS/2", std::nullopt},
        {"/XBFTXORDS/XBFTXORDS/01", std::nullopt},
        {"/XBFTXORDS/XBFTXORDS/-", std::nullopt},
        {"/nokey", std::nullopt},
        {"/s/0", std::nullopt},
        {"/a~2b", std::nullopt},
        {"XBFTXORDS", std::nullopt},
    };
    for (const auto& r : rows) {
        // A null result means no member matched, so rows that expect nothing compare against
        // `nullptr`.
        const auto* found = m::find_pointer(body, r.pointer);
        if (!r.expected) {
            EXPECT_EQ(found, nullptr) << r.pointer;
            continue;
        }
        ASSERT_NE(found, nullptr) << r.pointer;
        EXPECT_EQ(*found, *r.expected) << r.pointer;
    }

    // The mutable form lets a caller move the member out for decoding.
    json owned = body;
    // Calling it on a non-const body returns a writable pointer. Moving out of it touches only
    // `owned`, because `owned` is a copy and `body` stays intact.
    json* list = m::find_pointer(owned, "/XBFTXORDS/XBFTXORDS");
    ASSERT_NE(list, nullptr);
    json taken = std::move(*list);
    EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
