// Request frames: header, body, signature, the diagnostic line.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestal/command.hpp"
#include "foundation/logger.hpp"
#include "kestal/method_call.hpp"


namespace {

using namespace sdk_core::kestal;
using namespace sdk_core::kestal::models;

// A signer whose "signature" shows the exact text it was asked to sign.
Signer echo_signer() {
    // The first value is what signed frames carry as _sigs; the sign function returns SIG( plus
    // its input plus ), so a golden frame shows the exact comma-joined value list that was signed.
    return Signer{"123456789", [](std::string_view text) -> Result<std::string> {
                      return "SIG(" + std::string(text) + ")";
                  }};
}

// In the frames below the first value appears as comp and the second as sett; the last two values
// appear in no expected frame.
CoreAccount account() { return {"6460", "26", "stock", "王小明"}; }

// Sets the clerk that frames carry as clerk; async_flag, when given, becomes the _asyn key and is
// left out entirely when empty, as the golden frames with and without _asyn show.
StockCommon logged_in_common(std::optional<std::int32_t> async_flag = std::nullopt) {
    auto c = StockCommon::stock();
    c.clerk = "32800";
    c.async_flag = async_flag;
    return c;
}

// A buy limit order whose fields appear in the golden frames as losh "1", txpt "0", txpr "66",
// txcn "0", txtr "0", clor and a numeric txsh of 1000.
StockOrder limit_order() {
    StockOrder o;
    o.market_type = MarketType::Common;
    o.buy_sell = BSAction::Buy;
    o.stock_no = "2881";
    o.price_type = PriceType::Limit;
    o.price = "66";
    o.quantity = 1000;
    o.time_in_force = TimeInForce::ROD;
    o.order_type = OrderType::Stock;
    o.user_def = "備註";
    return o;
}

MethodCall call(std::string id, Request payload, std::string method, std::string service, bool sign) {
    return MethodCall{std::move(id), std::move(payload), std::move(method), std::move(service), sign};
}

// The text of a message error (the only kind these paths produce).
std::string message_of(const Error& e) {
    const auto* m = e.get<MessageError>();
    return m ? m->text : std::string("<not a message error>");
}

// Records a test failure with the error's text when framing fails and returns an empty string, so
// the caller's comparison fails too instead of value() throwing.
std::string frame(const MethodCall& c, const Signer* signer) {
    auto text = frame_text(c, signer);
    EXPECT_TRUE(text.has_value()) << (text ? "" : message_of(text.error()));
    return text.value_or("");
}

// Golden frames, byte for byte.
struct GoldenCase {
    const char* name;
    // A plain function pointer, to which the captureless lambdas in kGolden convert, builds each
    // case's call on demand.
    MethodCall (*make)();
    // Whether the frame is given echo_signer; across the cases a frame is signed only when both
    // this and the call's sign flag are set.
    bool with_signer;
    // The header json followed directly by the body json, with no separator between them.
    const char* expected;
};

const GoldenCase kGolden[] = {
    {"login_phase1_unsigned_no_intf",
     [] {
         // A login body keeps its integer fields as numbers and carries _clid, and the empty
         // service leaves _intf out of the header.
         AuthenticatePhase1 r{1, 0, 2, "A123456789", 1, "pass", "1.3.1", "32800", 1};
         return call("0", r, "AthMFAAUTHN", "", false);
     },
     true,
     R"({"_oprn":"AthMFAAUTHN","_requestID":"0"})"
     R"({"_clid":"1.3.1","_json":1,"auca":2,"auin":"pass","auno":1,"clerk":"32800","domn":1,"mode":0,"ptid":"A123456789"})"},
    {"inventory_query",
     [] {
         // Within a Command, domn, comp, sett and the other codes are written as text while _json
         // stays a number.
         return call("7", Command{account(), logged_in_common(), InventoryRequest{"0", "0", "0"}, 1},
                     "WktXBFTXAcc", "ICPXBF", false);
     },
     true,
     R"({"_intf":"ICPXBF","_oprn":"WktXBFTXAcc","_requestID":"7"})"
     R"({"_json":1,"clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26","txcp":"0"})"},
    {"signed_unblocked_place_order",
     [] {
         // The signed case adds _sigf, _sign and _sigs: _sigf names every other body key in sorted
         // order and _sign wraps their values in that same order, for example _asyn 2, then _json
         // 1, then _oxtp 0.
         return call("12", Command{account(), logged_in_common(2), limit_order(), 1}, "SetXBFTXOrd", "ICPXBF",
                     true);
     },
     true,
     R"({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"12"})"
     R"({"_asyn":2,"_json":1,"_oxtp":"0",)"
     R"("_sigf":"_asyn,_json,_oxtp,clerk,clor,comp,domn,lino,losh,sbdm,sett,symb,txcn,txpr,txpt,txsh,txtr",)"
     R"~("_sign":"SIG(2,1,0,32800,備註,6460,1,0,1,0,26,2881,0,66,0,1000,0)","_sigs":"123456789",)~"
     R"("clerk":"32800","clor":"備註","comp":"6460","domn":"1","lino":"0","losh":"1","sbdm":"0","sett":"26",)"
     R"("symb":"2881","txcn":"0","txpr":"66","txpt":"0","txsh":1000,"txtr":"0"})"},
    {"signed_route_without_certificate_goes_unsigned",
     [] {
         // The same signed route with no signer gives the same body minus the three _sig keys
         // rather than an error.
         return call("12", Command{account(), logged_in_common(2), limit_order(), 1}, "SetXBFTXOrd", "ICPXBF",
                     true);
     },
     false,
     R"({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"12"})"
     R"({"_asyn":2,"_json":1,"_oxtp":"0","clerk":"32800","clor":"備註","comp":"6460","domn":"1","lino":"0",)"
     R"("losh":"1","sbdm":"0","sett":"26","symb":"2881","txcn":"0","txpr":"66","txpt":"0","txsh":1000,"txtr":"0"})"},
    {"signed_condition_order_text_values_signed_raw",
     [] {
         // The request value is already json text; it is escaped inside the body but enters the
         // signed value list raw, its comma included.
         return call("3", Command{std::nullopt, StockCommon::stock(), ConditionSet{"SmartOrder", R"({"a":"x,y"})"}, 1},
                     "AtxXBFTXORD", "LTWMARLEK", true);
     },
     true,
     R"({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"3"})"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{\"a\":\"x,y\"},0,SmartOrder)",)~"
     R"("_sigs":"123456789","domn":"1","request":"{\"a\":\"x,y\"}","sbdm":"0","webapi":"SmartOrder"})"},
    {"unsigned_route_with_certificate_stays_unsigned",
     [] {
         // A route whose sign flag is false stays unsigned even when a signer is at hand;
         // BatchOrderListRequest writes _oxtp as "120".
         return call("4", Command{account(), logged_in_common(), BatchOrderListRequest{FunctionType::BatchOrderList, "20240102"}, 1},
                     "BatXBFTXOrd", "ICPXBF", false);
     },
     true,
     R"({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"4"})"
     R"({"_json":1,"_oxtp":"120","clerk":"32800","comp":"6460","date":"20240102","domn":"1","sbdm":"0","sett":"26"})"},
    {"event_recovery_is_common_part_only",
     [] { return call("5", Command{std::nullopt, logged_in_common(), RecoverEvent{}, 1}, "XCPRecover", "", false); },
     true,
     R"({"_oprn":"XCPRecover","_requestID":"5"}{"_json":1,"clerk":"32800","domn":"1","sbdm":"0"})"},
    {"escapes_only_quotes_backslashes_controls",
     [] {
         return call("6", Command{std::nullopt, std::nullopt, ConditionGet{"a\"b\\c\nd\x01/é", "中文"}, 1},
                     "GetXBFTXOrd", "LTWMARLEK", false);
     },
     true,
     R"({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"6"})"
     R"({"_json":1,"request":"中文","webapi":"a\"b\\c\nd\u0001/é"})"},
};

// Lets googletest print a case by its name in failure output instead of dumping the struct's
// bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class GoldenFrame : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenFrame, MatchesByteForByte) {
    const auto& c = GetParam();
    const auto signer = echo_signer();
    EXPECT_EQ(frame(c.make(), c.with_signer ? &signer : nullptr), c.expected);
}

// Test names come from each case's name, which must therefore stay unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, GoldenFrame, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// Header keys sort byte-wise, so _intf, _oprn and _requestID come out in that order; the id stays
// a quoted string even at 4294967295, and an empty service drops _intf.
TEST(Header, KeysInByteOrderAndIdAlwaysAText) {
    struct Case {
        const char* method;
        const char* id;
        const char* service;
        const char* expected;
    } cases[] = {
        {"SetXBFTXOrd", "12", "ICPXBF", R"({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"12"})"},
        {"AthMFAAUTHN", "0", "", R"({"_oprn":"AthMFAAUTHN","_requestID":"0"})"},
        {"GetXBFTXOrd", "4294967295", "LTWMARLEK",
         R"({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"4294967295"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(header_json(c.method, c.id, c.service), c.expected) << c.method;
}

// Checks that the value list follows the key list rather than the entry numbers; the batch's
// seq_nos become the keys txse1 to txse11, and the request writes _oxtp as 30.
TEST(Signature, ValueListFollowsKeyOrderAcrossNumberedKeys) {
    // Eleven entries: "txse10" and "txse11" sort between "txse1" and "txse2".
    BatchCancelOrderRequest batch;
    for (int i = 1; i <= 11; ++i) batch.seq_nos.push_back("S" + std::to_string(i));
    auto body = serialize(Command{account(), logged_in_common(), batch, 1});
    ASSERT_TRUE(body);
    const auto lists = signed_lists(*body);
    EXPECT_EQ(lists.keys,
              "_json,_oxtp,clerk,comp,domn,lino,sbdm,sess,sett,"
              "txse1,txse10,txse11,txse2,txse3,txse4,txse5,txse6,txse7,txse8,txse9");
    EXPECT_EQ(lists.values, "1,30,32800,6460,1,0,0,0,26,S1,S10,S11,S2,S3,S4,S5,S6,S7,S8,S9");
}

// An absent price is written as json null and signed as the text null, the integer quantity is
// signed as plain digits, and with no account or common part the comp, sett, clerk, domn and sbdm
// keys are absent from both lists.
TEST(Signature, AbsentPriceSignsAsNullAndQuantityAsDigits) {
    auto order = limit_order();
    order.price.reset();
    order.user_def.reset();
    auto body = serialize(Command{std::nullopt, std::nullopt, order, 1});
    ASSERT_TRUE(body);
    EXPECT_TRUE((*body)["txpr"].is_null());
    const auto lists = signed_lists(*body);
    EXPECT_EQ(lists.keys, "_json,_oxtp,lino,losh,symb,txcn,txpr,txpt,txsh,txtr");
    EXPECT_EQ(lists.values, "1,0,0,1,2881,0,null,0,1000,0");
}

// The lists are taken before signing and must equal what sign_request stores, so the _sig keys it
// adds are neither listed nor signed.
TEST(Signature, SignatureKeysAreNotCoveredByTheirOwnLists) {
    auto body = serialize(Command{account(), logged_in_common(), limit_order(), 1});
    ASSERT_TRUE(body);
    const auto before = signed_lists(*body);
    ASSERT_TRUE(sign_request(*body, echo_signer()));
    EXPECT_EQ((*body)["_sigf"], before.keys);
    EXPECT_EQ((*body)["_sign"], "SIG(" + before.values + ")");
    // No key starting with _sig may appear in the key list.
    EXPECT_EQ(before.keys.find("_sig"), std::string::npos);
}

// A signer error ends framing, and its message reaches the caller unchanged.
TEST(Signature, SignerFailureFailsTheFrame) {
    const Signer failing{"1", [](std::string_view) -> Result<std::string> {
                             return Unexpected(Error::message("signature operation failed"));
                         }};
    auto text = frame_text(call("1", Command{account(), logged_in_common(), limit_order(), 1}, "SetXBFTXOrd",
                                "ICPXBF", true),
                           &failing);
    ASSERT_FALSE(text);
    EXPECT_EQ(message_of(text.error()), "signature operation failed");
}

// An entry with no new price makes serialization refuse the batch, and frame_text passes that
// refusal on as its own error.
TEST(Frame, RefusedBodyFailsTheFrame) {
    BatchModifyPriceRequest batch;
    batch.entries.push_back(ModifyPrice{"T1", "", "20240102", "1", PriceType::Limit, "2881", std::nullopt, std::nullopt});
    const auto signer = echo_signer();
    auto text = frame_text(call("9", Command{account(), logged_in_common(), batch, 1}, "BatXBFTXOrd", "ICPXBF", true),
                           &signer);
    ASSERT_FALSE(text);
    EXPECT_EQ(message_of(text.error()), "modify price must use new_price");
}

// The diagnostic line hides secrets: passwords under auin and the login signature under auth are
// replaced by logger::mask of the secret, while other values such as ptid stay readable.
TEST(MethodCallLine, MasksPasswordsAndLoginSignatures) {
    const auto signer = echo_signer();
    struct Case {
        const char* name;
        Request request;
        const char* secret;
        const char* key;
    } cases[] = {
        {"password", AuthenticatePhase1{1, 0, 2, "A123456789", 1, "s3cr3t-pw", "1.3.1", "32800", 1}, "s3cr3t-pw",
         "auin"},
        {"dma password", DMAAuthenticate{"A123456789", 1, "dma-pw", "32801", "1.3.1", 1}, "dma-pw", "auin"},
        {"login signature", AuthenticatePhase2{1, 0, 2, "A123456789", 1, "A123456789", "c2lnbmF0dXJl", "32800", "77", 1},
         "c2lnbmF0dXJl", "auth"},
    };
    for (const auto& c : cases) {
        const auto text = frame(call("0", c.request, "AthMFAAUTHN", "", false), &signer);
        // Confirms the secret is in the frame first, so its absence from the line below proves
        // masking rather than a missing value.
        ASSERT_NE(text.find(c.secret), std::string::npos) << c.name;  // the wire carries it
        const auto line = method_call_line(text);
        // rfind at position 0 is a starts-with test: the line must begin with the prefix followed
        // by the header's first key.
        EXPECT_EQ(line.rfind("[method call] = {\"_oprn\":\"AthMFAAUTHN\"", 0), 0u) << line;
        EXPECT_EQ(line.find(c.secret), std::string::npos) << c.name << ": " << line;
        EXPECT_NE(line.find("\"" + std::string(c.key) + "\":\"" + logger::mask(c.secret) + "\""), std::string::npos)
            << c.name << ": " << line;
        EXPECT_NE(line.find("\"ptid\":\"A123456789\""), std::string::npos) << c.name;
    }
}

// Frames without secrets, even signed ones carrying _sign, appear in the line unchanged after the
// prefix.
TEST(MethodCallLine, OrderFramesAreShownWhole) {
    const auto signer = echo_signer();
    const auto text = frame(call("12", Command{account(), logged_in_common(), limit_order(), 1}, "SetXBFTXOrd",
                                 "ICPXBF", true),
                            &signer);
    EXPECT_EQ(method_call_line(text), "[method call] = " + text);
}

}  // namespace
