// A placement's reply as the conditional-order service sends it: the GUID
// under any of the four answer keys, the refusals, and every reply that
// cannot be read, with the reader's own text.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kestal/kestal_sdk/condition_frame.hpp"
#include "kestal/models/text_form.hpp"

namespace {

using nlohmann::json;
namespace cond = sdk_core::kestal::condition;
namespace m = sdk_core::kestal::models;

// Expected success; an empty value means the reader reports no GUID, as for a null GUID, a missing
// one or a key spelled "guid".
struct Guid {
    std::optional<std::string> value;
};
// Expected failure, compared with the error's display() text.
struct Fails {
    std::string text;
};

struct Row {
    const char* label;
    // Empty means the loop leaves the "RESPONSE" key out of the envelope, so "no RESPONSE" tests a
    // missing key rather than an empty string.
    std::string response;  // the text of "RESPONSE"; empty: the reply has none
    // The alternative held here picks which branch of the loop checks the row.
    std::variant<Guid, Fails> outcome;
};

// A shared reply with code "0". Rows paste it after the answer object, so each row text ends its
// answer with a comma and closes the outer brace after kOk.
const std::string kOk = R"("reply":{"replyCode":"0","advisory":"OK"})";

// The table shows that only a replyCode of exactly "0" gives a GUID. "00" and " 0" are refusals
// whose error text is the advisory. The whole RESPONSE is read before the code is looked at, so a
// null answer under code "1" still fails with the type error. The four answer keys share one
// field: giving two of them is reported as a duplicate `SmartOrderResponse`.
TEST(PlacementReply, GuidRefusalOrTheReadersText) {
    const std::vector<Row> rows = {
        {"guid", R"({"SmartOrderResponse":{"GUID":"A1"},)" + kOk + "}", Guid{"A1"}},
        {"stop answer key", R"({"SmartOrderAPIResponse":{"GUID":"S"},)" + kOk + "}", Guid{"S"}},
        {"legs answer key", R"({"SmartOrder2Response":{"GUID":"T"},)" + kOk + "}", Guid{"T"}},
        {"null guid", R"({"SmartOrderDTResponse":{"GUID":null},"reply":{"replyCode":"0","advisory":""}})", Guid{}},
        {"no guid", R"({"SmartOrderResponse":{},"reply":{"replyCode":"0","advisory":""}})", Guid{}},
        {"guid key in lower case", R"({"SmartOrderResponse":{"guid":"A1"},)" + kOk + "}", Guid{}},
        {"unknown keys skipped", R"({"AAA":[1,{}],"SmartOrderResponse":{"GUID":"A","x":null},"zzz":1,)" + kOk + "}",
         Guid{"A"}},
        {"array form", R"([{"GUID":"G"},{"replyCode":"0","advisory":""}])", Guid{"G"}},
        {"array guid", R"({"SmartOrderResponse":["G"],"reply":["0",""]})", Guid{"G"}},
        {"refused", R"({"SmartOrderResponse":{"GUID":"A"},"reply":{"replyCode":"E01","advisory":"超過委託上限"}})",
         Fails{"超過委託上限"}},
        {"code 00", R"({"SmartOrderResponse":{"GUID":"A"},"reply":{"replyCode":"00","advisory":"x"}})", Fails{"x"}},
        {"code blank 0", R"({"SmartOrderResponse":{},"reply":{"replyCode":" 0","advisory":"y"}})", Fails{"y"}},
        {"empty code, empty advisory", R"({"SmartOrderResponse":{},"reply":{"replyCode":"","advisory":""}})",
         Fails{""}},
        {"refusal does not look at the answer", R"({"SmartOrderResponse":null,"reply":{"replyCode":"1","advisory":"n"}})",
         Fails{"invalid type: null, expected struct ConditionOrderResult"}},
        {"no RESPONSE", "", Fails{"invalid type: null, expected struct ConditionResult"}},
        {"RESPONSE a text", R"("x")", Fails{"invalid type: string \"x\", expected struct ConditionResult"}},
        {"no answer", R"({"reply":{"replyCode":"0","advisory":"x"}})", Fails{"missing field `SmartOrderResponse`"}},
        {"no reply", R"({"SmartOrderResponse":{}})", Fails{"missing field `reply`"}},
        {"neither", R"({})", Fails{"missing field `SmartOrderResponse`"}},
        {"null answer", R"({"SmartOrderResponse":null,)" + kOk + "}",
         Fails{"invalid type: null, expected struct ConditionOrderResult"}},
        {"alias clash", R"({"SmartOrder2Response":{"GUID":"A"},"SmartOrderResponse":{"GUID":"B"},)" + kOk + "}",
         Fails{"duplicate field `SmartOrderResponse`"}},
        {"guid a number", R"({"SmartOrderResponse":{"GUID":123},)" + kOk + "}",
         Fails{"invalid type: integer `123`, expected a string"}},
        {"code a number", R"({"SmartOrderResponse":{},"reply":{"replyCode":0,"advisory":""}})",
         Fails{"invalid type: integer `0`, expected a string"}},
        {"no advisory", R"({"SmartOrderResponse":{},"reply":{"replyCode":"0"}})", Fails{"missing field `advisory`"}},
        {"reply a number", R"({"SmartOrderResponse":{},"reply":1.5})",
         Fails{"invalid type: floating point `1.5`, expected struct Reply"}},
        {"short array", R"([{"GUID":"G"}])", Fails{"invalid length 1, expected struct ConditionResult with 2 elements"}},
        {"empty answer array", R"({"SmartOrderResponse":[],)" + kOk + "}",
         Fails{"invalid length 0, expected struct ConditionOrderResult with 1 element"}},
        {"long reply array", R"([{"GUID":"G"},["0","",1]])", Fails{"invalid length 3, expected fewer elements in array"}},
        {"bad element before length", R"([true])", Fails{"invalid type: boolean `true`, expected struct ConditionOrderResult"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The envelope always carries a TAStatus; only RESPONSE varies from row to row.
        json reply = {{"TAStatus", {{"code", 0}}}};
        if (!row.response.empty()) reply["RESPONSE"] = json::parse(row.response);
        // The result holds either an optional GUID or an error with display().
        auto got = cond::placement_reply(reply);
        if (const Guid* g = std::get_if<Guid>(&row.outcome)) {
            // gtest evaluates the streamed message only when the assertion fails, so error() is
            // read only when there is no value.
            ASSERT_TRUE(got.has_value()) << got.error().display();
            EXPECT_EQ(*got, g->value);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().display(), std::get<Fails>(row.outcome).text);
        }
    }
}

// Top-level values that are not objects have no RESPONSE to look up. The string row is the key's
// own name, not an object holding it. Each one fails exactly like a missing RESPONSE.
TEST(PlacementReply, ReplyThatIsNoObjectHasNoResponse) {
    for (const char* text : {"null", "[1]", "\"RESPONSE\"", "5"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(cond::response_of(json::parse(text)).is_null());
        EXPECT_EQ(cond::placement_reply(json::parse(text)).error().display(),
                  "invalid type: null, expected struct ConditionResult");
    }
}

// The layout indents four spaces per level, prints an absent GUID as None, and wraps a present one
// in Some(...) with its inner quote escaped.
TEST(ConditionOrderResultText, NoneOrSome) {
    EXPECT_EQ(m::text_form::multi_line(m::ConditionOrderResult{}), "ConditionOrderResult {\n    guid: None,\n}");
    EXPECT_EQ(m::text_form::multi_line(m::ConditionOrderResult{"A\"1"}),
              "ConditionOrderResult {\n    guid: Some(\n        \"A\\\"1\",\n    ),\n}");
}

TEST(Envelope, BodyOfAPlacement) {
    // The body as the connector writes it: the common part's two keys, the
    // service name, the request as a JSON string, "_json"; no account keys.
    const json request = {{"sc1", "T,2330,BP,10000,1"}, {"autoCancelMark", ""}, {"price", 1250}};
    // nlohmann::json keeps object keys sorted, so the request text lists autoCancelMark, price,
    // sc1 whatever order they were written in.
    const std::string text = cond::request_text(request);
    EXPECT_EQ(text, R"({"autoCancelMark":"","price":1250,"sc1":"T,2330,BP,10000,1"})");
    // stock_default supplies domn "1" and sbdm "0". The request travels as an escaped JSON string
    // under "request", and the service name goes under "webapi".
    auto body = sdk_core::kestal::serialize(cond::set_command(m::ConditionSet{"Subscribe", text}, cond::stock_default()));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->dump(),
              R"({"_json":1,"domn":"1","request":"{\"autoCancelMark\":\"\",\"price\":1250,\"sc1\":\"T,2330,BP,10000,1\"}",)"
              R"("sbdm":"0","webapi":"Subscribe"})");
}

}  // namespace
