// The reply status check: which replies pass unchanged, and which error a
// failing or unreadable status block gives.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestal/status.hpp"

namespace {

using nlohmann::json;
using sdk_core::kestal::Error;
using sdk_core::kestal::SdkError;
using sdk_core::kestal::types::check_reply_status;
using sdk_core::kestal::types::TAStatus;

// One table row: a JSON body text, and either no error (the body passes unchanged) or the expected
// error.
struct Row {
    const char* label;
    std::string body;
    std::optional<SdkError> error;  // none: the body passes unchanged
};

// Builds a failed-status error carrying the status cause. The tests compare only its kind and err.
std::optional<SdkError> fails(std::string cause) { return SdkError::response(std::move(cause)); }
// Builds an unreadable-status error carrying the reader's message.
std::optional<SdkError> unreadable(std::string why) { return SdkError::response_parse(std::move(why)); }

TEST(ReplyStatus, PassesOrFailsEachReply) {
    // A passing block has code 0 and no "erro". The failing one has code 7 and a cause, which
    // becomes the error's text.
    const std::string ok = R"("date":"20240719","time":"093000","code":0,"count":1)";
    const std::string failing = R"("date":"20240719","time":"093000","code":7,"count":1,"cause":"餘額不足")";
    // An "erro" mark counts as no error only when it is exactly "0" or null: "00" and "" fail with
    // an empty cause. A nonzero code fails even when the mark is "0".
    const std::vector<Row> rows = {
        {"success", R"({"TAStatus":{)" + ok + "}}", std::nullopt},
        {"error mark 0", R"({"TAStatus":{)" + ok + R"(,"erro":"0"}})", std::nullopt},
        {"error mark null", R"({"TAStatus":{)" + ok + R"(,"erro":null,"cause":null}})", std::nullopt},
        {"error mark 00", R"({"TAStatus":{)" + ok + R"(,"erro":"00"}})", fails("")},
        {"error mark empty", R"({"TAStatus":{)" + ok + R"(,"erro":""}})", fails("")},
        {"error mark with cause", R"({"TAStatus":{)" + ok + R"(,"erro":"E1","cause":"wrong"}})", fails("wrong")},
        {"code with cause", R"({"TAStatus":{)" + failing + "}}", fails("餘額不足")},
        {"code with cause and mark 0", R"({"TAStatus":{)" + failing + R"(,"erro":"0"}})", fails("餘額不足")},
        {"negative code", R"({"TAStatus":{"date":"d","time":"t","code":-1,"count":0}})", fails("")},
        {"other keys ignored", R"({"TAStatus":{)" + ok + R"(,"ZZZ":[1,2],"aaa":{}},"XBFTXORD":{}})",
         std::nullopt},
        // Batch placement replies pass whatever their status says; only the exact name counts.
        {"batch reply", R"({"TASystem":{"oprn":"BatXBFTXOrd"},"TAStatus":{)" + failing + "}}", std::nullopt},
        {"batch reply, unreadable status", R"({"TASystem":{"oprn":"BatXBFTXOrd"},"TAStatus":5})", std::nullopt},
        {"other case", R"({"TASystem":{"oprn":"batxbftxord"},"TAStatus":{)" + failing + "}}", fails("餘額不足")},
        {"other operation", R"({"TASystem":{"oprn":"SetXBFTXOrd"},"TAStatus":{)" + failing + "}}",
         fails("餘額不足")},
        {"oprn not a text", R"({"TASystem":{"oprn":1},"TAStatus":{)" + failing + "}}", fails("餘額不足")},
        {"system not an object", R"({"TASystem":"BatXBFTXOrd","TAStatus":{)" + failing + "}}", fails("餘額不足")},
        {"system without oprn", R"({"TASystem":{},"TAStatus":{)" + failing + "}}", fails("餘額不足")},
        // No status block at all.
        {"no status", R"({"XBFTXORD":{"code":9}})", std::nullopt},
        {"array body", R"([{"TAStatus":{"code":1}}])", std::nullopt},
        {"text body", R"("TAStatus")", std::nullopt},
        {"null body", "null", std::nullopt},
        // The array form of the block.
        {"array block failing", R"({"TAStatus":["d","t",3,1,"rejected","1"]})", fails("rejected")},
        {"array block passing", R"({"TAStatus":["d","t",0,1,null,"0"]})", std::nullopt},
        // Blocks that cannot be read.
        {"array block short", R"({"TAStatus":["d","t",0,1,null]})",
         unreadable("invalid length 5, expected struct TAStatus with 6 elements")},
        {"array block long", R"({"TAStatus":["d","t",0,1,null,null,null]})",
         unreadable("invalid length 7, expected fewer elements in array")},
        {"code as text", R"({"TAStatus":{"date":"d","time":"t","code":"0","count":1}})",
         unreadable("invalid type: string \"0\", expected i64")},
        {"code as fraction", R"({"TAStatus":{"date":"d","time":"t","code":0.0,"count":1}})",
         unreadable("invalid type: floating point `0`, expected i64")},
        {"code too large", R"({"TAStatus":{"date":"d","time":"t","code":9223372036854775808,"count":1}})",
         unreadable("invalid value: integer `9223372036854775808`, expected i64")},
        {"count missing", R"({"TAStatus":{"date":"d","time":"t","code":0}})", unreadable("missing field `count`")},
        {"cause not a text", R"({"TAStatus":{)" + ok + R"(,"cause":5}})",
         unreadable("invalid type: integer `5`, expected a string")},
        {"null block", R"({"TAStatus":null})", unreadable("invalid type: null, expected struct TAStatus")},
    };
    // Each row runs through both overloads, a parsed json and a Raw built from a JsonDocument, and
    // both must give the same outcome.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.label) + ": " + r.body);
        const json body = json::parse(r.body);
        auto got = check_reply_status(body);
        // The body as it reaches a waiting call: a parsed document.
        auto document = sdk_core::foundation::JsonDocument::parse(r.body, 128);
        ASSERT_TRUE(document.has_value());
        auto got_raw = check_reply_status(sdk_core::transport::Raw(std::move(*document)));
        if (!r.error) {
            ASSERT_TRUE(got.has_value());
            // A passing reply comes back equal to the input body, so callers get the original
            // document.
            EXPECT_EQ(*got, body);
            ASSERT_TRUE(got_raw.has_value());
            EXPECT_EQ(std::move(*got_raw).take_json(), body);
            continue;
        }
        ASSERT_FALSE(got.has_value());
        ASSERT_FALSE(got_raw.has_value());
        // Both errors must hold an SdkError. get<SdkError>() gives null for any other type, which
        // the ASSERT_NE catches.
        for (const auto* error : {&got.error(), &got_raw.error()}) {
            const auto* e = error->get<SdkError>();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->kind, r.error->kind);
            EXPECT_EQ(e->err, r.error->err);
        }
    }
}

// from_value reads the object by key name, so key order does not matter and extra keys such as
// "extra" are ignored.
TEST(ReplyStatus, StatusBlockReadsAllSixFields) {
    auto s = TAStatus::from_value(json::parse(
        R"({"erro":"E9","count":3,"code":-2,"time":"093000","date":"20240719","cause":"c","extra":1})"));
    ASSERT_TRUE(s) << s.error().message;
    // Per the first check, the TAStatus fields run in the order date, time, code, count, cause,
    // erro.
    EXPECT_EQ(*s, (TAStatus{"20240719", "093000", -2, 3, "c", "E9"}));

    struct Case {
        std::int64_t code;
        std::optional<std::string> erro;
        bool error;
    };
    // is_error is true when the code is nonzero, or when "erro" is present and not exactly "0". A
    // leading space (" 0") counts as an error, and "0" does not clear a nonzero code.
    for (const auto& c : std::vector<Case>{{0, std::nullopt, false},
                                           {0, "0", false},
                                           {0, "1", true},
                                           {0, " 0", true},
                                           {1, std::nullopt, true},
                                           {1, "0", true},
                                           {-1, std::nullopt, true}}) {
        // Count and cause are fixed here, so only code and erro decide each result.
        const TAStatus st{"d", "t", c.code, 0, std::nullopt, c.erro};
        EXPECT_EQ(st.is_error(), c.error) << c.code << " " << c.erro.value_or("(none)");
    }
}

}  // namespace

// A batch reply is refused only when its status fails and it has no "XBFTXORDS" list inside
// "XBFTXORDS". An unreadable or missing status with no list passes.
TEST(ReplyStatus, BatchReplyWithoutAListIsRefusedByItsFailingStatus) {
    const std::string system = R"("TASystem":{"oprn":"BatXBFTXOrd"})";
    const std::string failing = R"("TAStatus":{"date":"d","time":"t","code":1,"count":0,"cause":"查詢失敗"})";
    const std::string passing = R"("TAStatus":{"date":"d","time":"t","code":0,"count":0})";
    const std::vector<Row> rows = {
        {"failing, no list", "{" + system + "," + failing + "}", fails("查詢失敗")},
        {"failing, no inner list", "{" + system + "," + failing + R"(,"XBFTXORDS":{"other":[]}})", fails("查詢失敗")},
        {"failing by its mark, no list",
         "{" + system + R"(,"TAStatus":{"date":"d","time":"t","code":0,"count":0,"erro":"E"}})", fails("")},
        // A list, even an empty one, is the answer whatever the status says.
        {"failing with an empty list", "{" + system + "," + failing + R"(,"XBFTXORDS":{"XBFTXORDS":[]}})",
         std::nullopt},
        {"passing, no list", "{" + system + "," + passing + "}", std::nullopt},
        {"no status, no list", "{" + system + "}", std::nullopt},
        {"unreadable status, no list", "{" + system + R"(,"TAStatus":5})", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.label) + ": " + r.body);
        auto document = sdk_core::foundation::JsonDocument::parse(r.body, 128);
        ASSERT_TRUE(document.has_value());
        // The body goes through as a Raw built from a json and as one built from a document, and
        // both must give the same outcome.
        for (const auto& raw : {sdk_core::transport::Raw(json::parse(r.body)),
                                sdk_core::transport::Raw(std::move(*document))}) {
            auto got = sdk_core::kestal::types::check_batch_refusal(raw);
            // A result is present exactly when the row expects no error. Only failures go on to
            // compare kind and text.
            ASSERT_EQ(got.has_value(), !r.error);
            if (!r.error) continue;
            const auto* e = got.error().get<SdkError>();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->kind, r.error->kind);
            EXPECT_EQ(e->err, r.error->err);
        }
    }
}
