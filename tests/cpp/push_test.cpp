// Pushed notices: the message text of a notice body, the four conversions
// into event-channel messages, undecodable bodies as failure values, event
// messages and the trading-calendar record.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/json_document.hpp"
#include "kestal/incoming.hpp"
#include "kestal/models/json_view.hpp"
#include "kestal/push.hpp"
#include "record_printers.hpp"

namespace {

namespace k = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
using k::CallbackMessage;
using k::PushKind;
using nlohmann::json;

const std::string kStabilised = "交易所穩定價格機制啟動，剩餘口數已取消";

// The notice body as the message handler mostly has it: a parsed document.
sdk_core::foundation::JsonDocument document_of(const std::string& text) {
    // Parses with the same nesting limit, k::types::kMaxNesting, that the library uses, so the
    // document matches what the handler would hold; if the parse fails, the failure is reported
    // with the offending text.
    auto doc = sdk_core::foundation::JsonDocument::parse(text, k::types::kMaxNesting);
    EXPECT_TRUE(doc.has_value()) << text;
    return *doc;
}

// A conversion of `body` from its document must equal the one from the
// reader's value: the same message, or the same failure.
k::Result<CallbackMessage> convert_both_ways(PushKind kind, const json& body) {
    // The nlohmann-value conversion is the one returned. The document-view conversion is only
    // checked against it, so callers assert on the tree result.
    auto tree = k::convert_push(kind, body);
    // Builds the document from body.dump(), so both conversions start from the same JSON text.
    const auto doc = document_of(body.dump());
    auto viewed = k::convert_push(kind, m::JsonView(doc));
    // Success and failure must agree first. When they differ, only that mismatch is reported and
    // neither message nor error is compared.
    EXPECT_EQ(viewed.has_value(), tree.has_value()) << body.dump();
    if (viewed && tree) {
        EXPECT_TRUE(*viewed == *tree) << body.dump();
    } else if (!viewed && !tree) {
        EXPECT_EQ(viewed.error(), tree.error());
    }
    return tree;
}

// The text rules the rows below pin down: txen, falling back to tten, gives the bracketed first
// part, and txec, falling back to ttec, gives the rest. A key counts only if it holds a string,
// and an empty string still counts. Without a first part the result is nullopt. A ttck holding
// exactly the string "9090" replaces the whole text with kStabilised.
TEST(PushMessageText, FollowsTheErrorKeysOfTheBody) {
    struct Row {
        const char* label;
        json body;
        std::optional<std::string> expected;
    };
    // Trace of "second key a number": txec holds 7, not a string, so ttec supplies "C" and the
    // text is "[A]C". In "empty second part counts", txec is "" and so ttec's "C" is never
    // reached.
    const std::vector<Row> rows = {
        {"both parts", {{"txen", "A"}, {"txec", "B"}}, "[A]B"},
        {"fallback keys", {{"tten", "A"}, {"ttec", "B"}}, "[A]B"},
        {"first keys win", {{"txen", "A"}, {"tten", "X"}, {"txec", "B"}, {"ttec", "Y"}}, "[A]B"},
        {"first part only", {{"tten", "A"}}, "[A]"},
        {"second part without a first", {{"txec", "B"}, {"ttec", "C"}}, std::nullopt},
        {"no keys", json::object(), std::nullopt},
        {"first key a number", {{"txen", 5}, {"tten", "A"}}, "[A]"},
        {"both first keys of another kind", {{"txen", nullptr}, {"tten", json::array()}, {"txec", "B"}},
         std::nullopt},
        {"second key a number", {{"txen", "A"}, {"txec", 7}, {"ttec", "C"}}, "[A]C"},
        {"empty first part counts", {{"txen", ""}, {"txec", "B"}}, "[]B"},
        {"empty second part counts", {{"txen", "A"}, {"txec", ""}, {"ttec", "C"}}, "[A]"},
        {"Chinese text", {{"txen", "委託失敗"}, {"txec", "餘額不足"}}, "[委託失敗]餘額不足"},
        {"price stabilisation alone", {{"ttck", "9090"}}, kStabilised},
        {"price stabilisation replaces", {{"txen", "A"}, {"txec", "B"}, {"ttck", "9090"}}, kStabilised},
        {"other check text", {{"txen", "A"}, {"ttck", "9091"}}, "[A]"},
        {"check text with a blank", {{"ttck", "9090 "}}, std::nullopt},
        {"check code as a number", {{"txen", "A"}, {"ttck", 9090}}, "[A]"},
        {"not an object", json::array({"txen", "A"}), std::nullopt},
    };
    // Each row runs through both inputs the function accepts: the nlohmann value and a JsonView
    // over a parsed document.
    for (const auto& row : rows) {
        EXPECT_EQ(k::push_message_text(row.body), row.expected) << row.label;
        const auto doc = document_of(row.body.dump());
        EXPECT_EQ(k::push_message_text(m::JsonView(doc)), row.expected) << row.label;
    }
    // A repeated key counts with its later value, as in the reader's value.
    const auto repeated = document_of(R"({"txen":"A","txec":"B","txen":"C","txec":7})");
    // The later txec is 7, which is not a string, so there is no second part. The earlier "B" is
    // not fallen back to, which gives "[C]" and not "[C]B".
    EXPECT_EQ(k::push_message_text(m::JsonView(repeated)), "[C]");
    // size() counts bytes, so this pins the exact UTF-8 bytes of the expected text used throughout
    // this file.
    EXPECT_EQ(kStabilised.size(), 57u);
}

// A stock order body whose txen and txec give "[E]bad". Its numeric comp is what the failure table
// turns into a string.
const json kStockOrder = json::parse(R"({"_oxtp": 10, "domn": 1, "date": "20240719", "lino": 0, "sess": 0,
    "txse": "1", "comp": 6460, "sett": "1234567", "txen": "E", "txec": "bad"})");
// A stock fill body with txen but no txec, so its message is the first part alone, "[E]".
const json kStockFill = json::parse(R"({"domn": 1, "date": "20240719", "comp": 6460, "sett": "1234567",
    "comm": "c", "symb": "2330", "losh": 1, "txtr": 0, "fxse": "f", "agpr": 1, "agsh": 1, "fxpr": 1,
    "fxtm": "t", "txen": "E"})");
// The ttck of "9090" makes this body's message kStabilised. Its _oxtp of 4 reappears as
// function_type in the changed-order check.
const json kFutOptOrder = json::parse(R"({"_oxtp": 4, "domn": 2, "date": "20240719", "lino": 1, "txse": "1",
    "comp": 6460, "sett": "s", "ttck": "9090"})");
// None of the text keys is present, so the fill conversion yields a nullopt message.
const json kFutOptFill = json::parse(R"({"domn": 2, "date": "d", "comp": 1, "sett": "s", "comm": "c",
    "symb": "y", "losh": 1, "txtr": 0, "fxse": "f", "agpr": 1, "agsh": 1, "fxpr": 1, "fxtm": "t"})");

// The payload of kind K, or a failed test.
template <std::size_t K> const auto& payload(const CallbackMessage& message) {
    // Checks the discriminator first. If it differs, std::get throws std::bad_variant_access,
    // which gtest reports as a failure of the test.
    EXPECT_EQ(message.kind(), K);
    return std::get<K>(message.payload);
}

// Kinds land in payload slots 0 to 5 in the order shown. Each record must equal what the model's
// own deserialize or from_value gives for the same body, and each message follows
// push_message_text.
TEST(PushConversion, EachKindGoesToItsSlotWithItsRecord) {
    auto stock_new = convert_both_ways(PushKind::StockOrderNew, kStockOrder);
    ASSERT_TRUE(stock_new) << stock_new.error().display();
    EXPECT_EQ(payload<0>(*stock_new).message, "[E]bad");
    EXPECT_EQ(payload<0>(*stock_new).record, *m::OrderResult::deserialize(kStockOrder));

    auto stock_changed = convert_both_ways(PushKind::StockOrderChanged, kStockOrder);
    ASSERT_TRUE(stock_changed);
    // The changed order carries the same OrderResult, whose error_message is the raw txec value
    // without the bracketed prefix.
    EXPECT_EQ(payload<1>(*stock_changed).record.error_message, "bad");

    auto stock_fill = convert_both_ways(PushKind::StockFilled, kStockFill);
    ASSERT_TRUE(stock_fill) << stock_fill.error().display();
    EXPECT_EQ(payload<2>(*stock_fill).message, "[E]");
    EXPECT_EQ(payload<2>(*stock_fill).record, *m::FilledData::from_value(kStockFill));

    auto futopt_new = convert_both_ways(PushKind::FutOptOrderNew, kFutOptOrder);
    ASSERT_TRUE(futopt_new) << futopt_new.error().display();
    EXPECT_EQ(payload<3>(*futopt_new).message, kStabilised);
    EXPECT_EQ(payload<3>(*futopt_new).record, *m::FutOptOrderResult::deserialize(kFutOptOrder));

    auto futopt_changed = convert_both_ways(PushKind::FutOptOrderChanged, kFutOptOrder);
    ASSERT_TRUE(futopt_changed);
    // The record's function_type is taken from the body's _oxtp, which is 4 in kFutOptOrder.
    EXPECT_EQ(payload<4>(*futopt_changed).record.function_type, 4);

    auto futopt_fill = convert_both_ways(PushKind::FutOptFilled, kFutOptFill);
    ASSERT_TRUE(futopt_fill) << futopt_fill.error().display();
    EXPECT_EQ(payload<5>(*futopt_fill).message, std::nullopt);
    EXPECT_EQ(payload<5>(*futopt_fill).record, *m::FutOptFilledData::from_value(kFutOptFill));
}

// Every row must fail with SdkError::response_parse wrapping the decoder's text word for word. The
// rows cover a missing field, a wrong type, an enum value out of range, a non-object body, a
// 32-bit overflow and null.
TEST(PushConversion, AnUndecodableBodyIsAFailureValue) {
    struct Row {
        PushKind kind;
        json body;
        std::string decoding_text;
    };
    // Worked number for the FutOptFilled row: 2147483648 is 2^31, one past the i32 maximum of
    // 2147483647, so agsh is rejected.
    const std::vector<Row> rows = {
        {PushKind::StockOrderNew, json::object({{"txen", "A"}}), "missing field `domn`"},
        {PushKind::StockOrderChanged, [] { auto b = kStockOrder; b["comp"] = "6460"; return b; }(),
         "invalid type: string \"6460\", expected f64"},
        {PushKind::StockFilled, kStockOrder, "missing field `comm`"},
        {PushKind::FutOptOrderNew, [] { auto b = kFutOptOrder; b["capu"] = 3; return b; }(),
         "3 parse CallPut to Enum error"},
        {PushKind::FutOptOrderChanged, json("x"), "invalid type: string \"x\", expected struct FutOptOrderResultHidden"},
        {PushKind::FutOptFilled, [] { auto b = kFutOptFill; b["agsh"] = 2147483648; return b; }(),
         "invalid value: integer `2147483648`, expected i32"},
        {PushKind::StockFilled, nullptr, "invalid type: null, expected struct FilledData"},
    };
    for (const auto& row : rows) {
        const auto r = convert_both_ways(row.kind, row.body);
        ASSERT_FALSE(r) << row.decoding_text;
        EXPECT_EQ(r.error(), k::SdkError::response_parse(row.decoding_text));
    }
    // The conversions themselves hand back the decoding error unchanged.
    const auto direct = k::convert_stock_filled_push(json::object());
    ASSERT_FALSE(direct);
    // With an empty object the named field is `date`, whereas the StockFilled row fed kStockOrder,
    // which does have a date, names `comm`.
    EXPECT_EQ(direct.error().message, "missing field `date`");
}

// Events share the payload variant with the six push records as alternative 6, right after the
// push slots 0 to 5.
TEST(CallbackMessages, EventsTravelAsKindSix) {
    const auto message = CallbackMessage::event(k::SdkEvent::of(k::SdkEvent::Kind::PongMissed));
    EXPECT_EQ(message.kind(), CallbackMessage::kEventKind);
    EXPECT_EQ(message.kind(), 6u);
    ASSERT_TRUE(std::holds_alternative<k::SdkEvent>(message.payload));
    // The event carries its code as a string, here "301" for PongMissed.
    EXPECT_EQ(std::get<k::SdkEvent>(message.payload).code(), "301");
    // The slot number is part of the type, so an order and a changed order
    // with the same record stay apart.
    EXPECT_EQ(CallbackMessage::StockOrderChanged::kind, 1u);
    EXPECT_EQ(CallbackMessage::FutOptFilled::kind, 5u);
    // Six push slots plus the event. Adding an alternative makes this static_assert fail to
    // compile.
    static_assert(std::variant_size_v<CallbackMessage::Payload> == 7);
}

// Calendar decodes from an object keyed domn, sbdm, lino, mark, sess and c15, or from a
// six-element array in that order. The unit c15 may be null or absent.
TEST(Calendar, ReadsTheTradingCalendarNotice) {
    // The extra key "more" is ignored, since the expected CalendarUnit has only the seven fields
    // listed.
    const json unit = json::parse(R"({"tmno": 1, "stts": 2, "sust": 3, "next": "n", "prev": "p",
        "start": "0845", "finish": "1345", "more": true})");
    const json body = {{"domn", 1}, {"sbdm", 0}, {"lino", 0}, {"mark", "TAISE"}, {"sess", 0}, {"c15", unit}};

    auto full = k::Calendar::from_value(body);
    ASSERT_TRUE(full) << full.error().message;
    // The extra parentheses keep the braced initializer's commas from splitting the macro
    // arguments.
    EXPECT_EQ(*full, (k::Calendar{1, 0, 0, "TAISE", 0, k::CalendarUnit{1, 2, 3, "n", "p", "0845", "1345"}}));

    // Copies the fixture body and replaces one key, so each row starts from the unchanged body.
    auto with = [&](const char* key, json value) {
        auto b = body;
        b[key] = std::move(value);
        return b;
    };
    struct Row {
        const char* label;
        json input;
        std::string expected;
    };
    // The short array fails with "invalid length 5": the array form needs all six elements,
    // including a null for the unit.
    const std::vector<Row> rows = {
        {"unit null", with("c15", nullptr), "ok"},
        {"unit absent", [&] { auto b = body; b.erase("c15"); return b; }(), "ok"},
        {"array form", json::array({1, 0, 0, "TAISE", 0, nullptr}), "ok"},
        {"session beyond 32 bits", with("sess", 2147483648), "invalid value: integer `2147483648`, expected i32"},
        {"market as a number", with("mark", 5), "invalid type: integer `5`, expected a string"},
        {"market missing", [&] { auto b = body; b.erase("mark"); return b; }(), "missing field `mark`"},
        {"unit lacks its finish", with("c15", [&] { auto u = unit; u.erase("finish"); return u; }()),
         "missing field `finish`"},
        {"unit of another kind", with("c15", "x"), "invalid type: string \"x\", expected struct CalendarUnit"},
        {"not a record", json(1), "invalid type: integer `1`, expected struct Calendar"},
        {"short array", json::array({1, 0, 0, "TAISE", 0}), "invalid length 5, expected struct Calendar with 6 elements"},
    };
    for (const auto& row : rows) {
        auto r = k::Calendar::from_value(row.input);
        // Success is folded to "ok", so passing and failing rows share one expected-string column.
        EXPECT_EQ(r ? "ok" : r.error().message, row.expected) << row.label;
    }
}

// The log lines of received bodies carry their compact text with sorted
// keys; it must be exactly what the JSON library's own writer gives.
TEST(BodyJsonText, IsTheWritersCompactText) {
    // The inputs cover float edge cases such as -0.0, 1e300 and 5e-324, an integer beyond 64 bits,
    // every escape form, empty and NUL-led keys, and bare scalars at the top level.
    const char* texts[] = {
        R"({"txpr":500.0,"_oxtp":0,"domn":1,"comp":6460,"clor":null,"ok":true,"no":false})",
        R"({"b":[1,-2,3.5,[],{}],"a":{"z":"x","y":[null]}})",
        R"(["\"quoted\" and \\ and \/","\b\f\n\r\t","\u0001\u001f\u007f","中文 ✓ \u00e9 \ud83d\ude00"])",
        R"([0.1,-0.0,1e300,5e-324,1e21,1e-7,123456789012345678901234567890,1.5E+3,100e-2])",
        R"([9223372036854775807,-9223372036854775808,18446744073709551615,0,-1])",
        R"({"":"","\u0000k":"v"})",
        R"("just a text")",
        "12",
    };
    for (const char* text : texts) {
        const json value = json::parse(text);
        // The prefix checks that append_json_text appends to existing content rather than
        // replacing it.
        std::string out = "prefix=";
        k::append_json_text(out, value);
        EXPECT_EQ(out, "prefix=" + value.dump()) << text;
        // The same text from a parsed document, where the fast parser takes
        // the text (it declines integers beyond 64 bits).
        if (const auto doc = sdk_core::foundation::JsonDocument::parse(text, k::types::kMaxNesting)) {
            // For the text holding 123456789012345678901234567890, parse returns nothing, so only
            // the nlohmann check runs for it.
            std::string viewed = "prefix=";
            k::append_json_text(viewed, m::JsonView(*doc));
            EXPECT_EQ(viewed, out) << text;
        }
    }
}

// A document keeps keys as the text has them, repeats included; the text
// written from it has them sorted by bytes, and of equal keys only the later.
TEST(BodyJsonText, FromADocumentSortsKeysAndKeepsTheLaterOfEqualOnes) {
    struct Row {
        const char* text;
        const char* expected;
    };
    // In the first row the byte order puts "" before "B" (0x42), before "a" (0x61), before "aa",
    // before "b". In the fourth row "é" starts with byte 0xC3, so it sorts after "z" (0x7A).
    const std::vector<Row> rows = {
        {R"({"b":1,"a":2,"B":3,"aa":4,"":5})", R"({"":5,"B":3,"a":2,"aa":4,"b":1})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {R"({"a":{"y":1,"x":2,"y":[3]},"a":{"z":0,"x":{"q":1,"p":2}}})", R"({"a":{"x":{"p":2,"q":1},"z":0}})"},
        {R"([{"k":1,"k":2},{"é":1,"e":2,"z":3}])", R"([{"k":2},{"e":2,"z":3,"é":1}])"},
        {R"({"\u0062":1,"a\"":2,"a":3})", R"({"a":3,"a\"":2,"b":1})"},
    };
    for (const auto& row : rows) {
        const auto doc = document_of(row.text);
        std::string out;
        k::append_json_text(out, m::JsonView(doc));
        EXPECT_EQ(out, row.expected) << row.text;
        // nlohmann's parse keeps the last of equal keys and its dump writes keys in sorted order,
        // so the document writer must match it exactly.
        EXPECT_EQ(out, json::parse(row.text).dump()) << row.text;
    }
    // Bodies one after the other with as many keys, in the same or another
    // order, or repeating one: each is written in its own key order.
    for (const char* text : {R"({"b":1,"a":2,"c":3})", R"({"b":1,"a":2,"c":3})", R"({"c":1,"a":2,"b":3})",
                             R"({"b":1,"b":2,"c":3})", R"({"b":1,"a":2,"c":3})", R"({"b":1,"a":2,"d":3})",
                             R"({"b":{"y":1,"x":2},"a":2,"c":[{"q":1,"p":2}]})"}) {
        // The fourth body, with b repeated, must come out with only two keys, {"b":2,"c":3},
        // although the bodies before it had three.
        const auto doc = document_of(text);
        std::string out;
        k::append_json_text(out, m::JsonView(doc));
        EXPECT_EQ(out, json::parse(text).dump()) << text;
    }
}

}  // namespace
