// Request bodies: the keys every record writes, the batch numbering, the
// flattened command, diagnostic texts and the route table.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "kestal/command.hpp"
#include "foundation/logger.hpp"
#include "kestal/method_call.hpp"
#include "kestal/methods.hpp"

namespace {

using namespace sdk_core::kestal;
using namespace sdk_core::kestal::models;
using nlohmann::json;

// The body a payload writes on its own (no account, no common part).
std::string payload_body(Payload p) {
    auto body = serialize(Command{std::nullopt, std::nullopt, std::move(p), 1});
    EXPECT_TRUE(body.has_value());
    return body ? json_text(*body) : "";
}

// Serializes a flat `Request` directly instead of wrapping it in a `Command`, which is how the
// login records are written. As in `payload_body`, a failed serialize is reported by `EXPECT_TRUE`
// and yields an empty string.
std::string flat_body(Request r) {
    auto body = serialize(r);
    EXPECT_TRUE(body.has_value());
    return body ? json_text(*body) : "";
}

// Every field is fixed except `sess`, `price` and `user_def`. The table shows how the absent ones
// are written: a missing `sess` or `user_def` drops its key, but a missing price still writes
// `"txpr":null`.
StockOrder order(std::optional<std::string> sess, std::optional<std::string> price,
                 std::optional<std::string> user_def) {
    return StockOrder{FunctionType::NewOrder, MarketType::IntradayOdd, std::move(sess), "20240102",
                      BSAction::Sell,         "2330",                  PriceType::Limit, std::move(price),
                      1000,                   TimeInForce::IOC,        OrderType::DayTrade, std::move(user_def)};
}

// Only `txse`, the new price and the new price type vary. In the expected bodies the price becomes
// `ttra` and the type becomes `ttpt`, and each key is left out when its value is absent.
ModifyPrice modify_price(std::string txse, std::optional<std::string> price, std::optional<PriceType> type) {
    return ModifyPrice{txse, "B0001", "20240102", "1", PriceType::Limit, "2330", std::move(price), type};
}

// `name` labels the generated test, `write` produces the body text and `expected` is that exact
// text. Because bodies are compared as strings, key order and string-versus-number values both
// matter.
struct BodyCase {
    const char* name;
    std::function<std::string()> write;
    const char* expected;
};

// In every expected body the keys appear in byte order and `"_json":1` is present, so each row
// also checks key sorting. In the batch rows, the keys of each entry carry its position as a
// suffix, counted from 1.
const BodyCase kBodies[] = {
    {"order_full", [] { return payload_body(order("1", "580.5", "tag,1")); },
     R"({"_json":1,"_oxtp":"0","clor":"tag,1","lino":"20","losh":"2","sess":"1","symb":"2330","txcn":"20","txpr":"580.5","txpt":"0","txsh":1000,"txtr":"10"})"},
    {"order_without_sess_price_user_def", [] { return payload_body(order(std::nullopt, std::nullopt, std::nullopt)); },
     R"({"_json":1,"_oxtp":"0","lino":"20","losh":"2","symb":"2330","txcn":"20","txpr":null,"txpt":"0","txsh":1000,"txtr":"10"})"},
    {"cancel_without_order_no",
     [] { return payload_body(CancelOrderRequest{"T1", "", "20240102", "1", "2330", FunctionType::CancelOrder}); },
     R"({"_json":1,"_oxtp":"30","asty":"1","comm":"","date":"20240102","symb":"2330","txse":"T1"})"},
    {"modify_price_both", [] { return payload_body(modify_price("T1", "9.5", PriceType::LimitUp)); },
     R"({"_json":1,"asty":"1","comm":"B0001","date":"20240102","symb":"2330","ttpt":"1","ttra":"9.5","txse":"T1"})"},
    {"modify_price_price_only", [] { return payload_body(modify_price("T1", "9.5", std::nullopt)); },
     R"({"_json":1,"asty":"1","comm":"B0001","date":"20240102","symb":"2330","ttra":"9.5","txse":"T1"})"},
    {"modify_price_type_only", [] { return payload_body(modify_price("T1", std::nullopt, PriceType::Market)); },
     R"({"_json":1,"asty":"1","comm":"B0001","date":"20240102","symb":"2330","ttpt":"10","txse":"T1"})"},
    {"modify_quantity",
     [] { return payload_body(ModifyQuantity{"T1", "B0001", "20240102", "1", MarketType::Odd, "2330", 2000}); },
     R"({"_json":1,"asty":"1","comm":"B0001","date":"20240102","symb":"2330","ttva":2000,"txse":"T1"})"},
    {"inventory", [] { return payload_body(InventoryRequest{"0", "1", "2"}); },
     R"({"_json":1,"lino":"0","sess":"1","txcp":"2"})"},
    {"bank_remain", [] { return payload_body(BankRemainRequest{"A", "B"}); }, R"({"_json":1,"asac":"A","txcp":"B"})"},
    {"unrealized", [] { return payload_body(UnrealizedProfit{"4", "A"}); }, R"({"_json":1,"_oxtp":"4","asac":"A"})"},
    {"realized_dates_swap_keys",
     [] { return payload_body(RealizedProfit{"5", "A", "P", "20240101", "20240131"}); },
     R"({"_json":1,"_oxtp":"5","agld":"20240101","asac":"A","date":"20240131","peri":"P"})"},
    {"settlements", [] { return payload_body(QuerySettlementsRequest{"6", "A", "P"}); },
     R"({"_json":1,"_oxtp":"6","asac":"A","peri":"P"})"},
    {"maintenance", [] { return payload_body(MaintenanceNew{"M", "T", "A", "P"}); },
     R"({"_json":1,"asac":"A","mode":"M","ptid":"P","txcp":"T"})"},
    {"margin_quota", [] { return payload_body(MarginLoanQuota{"0", "2330", "R"}); },
     R"({"_json":1,"_mref":"R","lino":"0","symb":"2330"})"},
    {"order_results_all_set",
     [] { return payload_body(OrderResultRequest{"20240101", "20240102", "T1", "2330", "1", MarketType::Fixing, 1}); },
     R"({"_json":1,"_verb":"1","_zero":1,"date":"20240101","date1":"20240102","lino":"30","symb":"2330","txse":"T1"})"},
    {"order_results_none_set",
     [] { return payload_body(OrderResultRequest{"20240101", {}, {}, {}, {}, {}, 0}); },
     R"({"_json":1,"_zero":0,"date":"20240101"})"},
    {"order_history_verb_is_a_number", [] { return payload_body(OrderHistoryRequest{"20240101", "20240102", 3, 0}); },
     R"({"_json":1,"_verb":3,"_zero":0,"date":"20240101","date1":"20240102"})"},
    {"dealt_history", [] { return payload_body(DealtHistoryRequest{"20240101", std::nullopt, 1}); },
     R"({"_json":1,"_zero":1,"date":"20240101"})"},
    {"batch_list", [] { return payload_body(BatchOrderListRequest{FunctionType::BatchOrderList, "20240101"}); },
     R"({"_json":1,"_oxtp":"120","date":"20240101"})"},
    {"batch_detail",
     [] { return payload_body(BatchOrderDetailRequest{FunctionType::BatchOrderDetail, "20240101", "B9"}); },
     R"({"_json":1,"_oxtp":"100","date":"20240101","txse":"B9"})"},
    {"recover_event", [] { return payload_body(RecoverEvent{}); }, R"({"_json":1})"},
    {"condition_set", [] { return payload_body(ConditionSet{"W", "{}"}); },
     R"({"_json":1,"request":"{}","webapi":"W"})"},
    {"condition_get", [] { return payload_body(ConditionGet{"W", "R"}); }, R"({"_json":1,"request":"R","webapi":"W"})"},
    {"login_phase1", [] { return flat_body(AuthenticatePhase1{1, 2, 3, "ID", 4, "PW", "1.3.1", "32800", 1}); },
     R"({"_clid":"1.3.1","_json":1,"auca":3,"auin":"PW","auno":4,"clerk":"32800","domn":1,"mode":2,"ptid":"ID"})"},
    {"login_phase2",
     [] { return flat_body(AuthenticatePhase2{1, 2, 3, "ID", 4, "ID", "SIG", "32800", "1234", 1}); },
     R"({"_json":1,"auca":3,"auin":"ID","auno":4,"ause":"1234","auth":"SIG","clerk":"32800","domn":1,"mode":2,"ptid":"ID"})"},
    {"dma_login", [] { return flat_body(DMAAuthenticate{"ID", 4, "PW", "32801", "1.3.1", 1}); },
     R"({"_clid":"1.3.1","_json":1,"auin":"PW","auno":4,"clerk":"32801","ptid":"ID"})"},
    {"auth_encrypt", [] { return flat_body(AuthEncrypt{"TARVO", 1}); }, R"({"_json":1,"auau":"TARVO"})"},
    {"batch_place_two_orders",
     [] {
         // The first entry has no session, yet it writes `"sess1":"0"`, while a single order with
         // no session omits `sess`. A `clor` key is written only for the entry that has a
         // `user_def`, and the second entry's missing price still gives `"txpr2":null`.
         return payload_body(BatchPlaceOrderRequest{{order(std::nullopt, "10", "u1"), order("2", std::nullopt, std::nullopt)}});
     },
     R"({"_json":1,"_oxtp":"10","clor1":"u1","lino1":"20","lino2":"20","losh1":"2","losh2":"2",)"
     R"("sess1":"0","sess2":"2","symb1":"2330","symb2":"2330","txcn1":"20","txcn2":"20","txpr1":"10","txpr2":null,)"
     R"("txpt1":"0","txpt2":"0","txsh1":1000,"txsh2":1000,"txtr1":"10","txtr2":"10"})"},
    {"batch_cancel_empty_writes_fixed_keys", [] { return payload_body(BatchCancelOrderRequest{}); },
     R"({"_json":1,"_oxtp":"30","domn":"1","lino":"0","sbdm":"0","sess":"0"})"},
    {"batch_modify_quantity",
     [] {
         // From each quantity entry only `txse` and `ttva` are written, and a zero quantity still
         // appears as `"ttva2":0`. The fixed `domn`, `lino`, `sbdm` and `sess` keys are the same
         // ones an empty batch cancel writes.
         return payload_body(BatchModifyQuantityRequest{{ModifyQuantity{"T1", "", "", "", MarketType::Common, "", 5},
                                                         ModifyQuantity{"T2", "", "", "", MarketType::Common, "", 0}}});
     },
     R"({"_json":1,"_oxtp":"20","domn":"1","lino":"0","sbdm":"0","sess":"0","ttva1":5,"ttva2":0,"txse1":"T1","txse2":"T2"})"},
    {"batch_modify_price_mixed_entries",
     [] {
         // Each entry writes only the fields it has. T1 gets `ttra1` but no `ttpt1`, T2 gets
         // `ttpt2` but no `ttra2`, and T3 gets both, so the numbering stays tied to the entry's
         // position.
         return payload_body(BatchModifyPriceRequest{{modify_price("T1", "9.5", std::nullopt),
                                                      modify_price("T2", std::nullopt, PriceType::LimitDown),
                                                      modify_price("T3", "8", PriceType::Limit)}});
     },
     R"({"_json":1,"_oxtp":"15","domn":"1","lino":"0","sbdm":"0","sess":"0","ttpt2":"2","ttpt3":"0",)"
     R"("ttra1":"9.5","ttra3":"8","txse1":"T1","txse2":"T2","txse3":"T3"})"},
};

// `PrintTo` prints only the case name, so gtest labels a failing parameter by that name instead of
// dumping the struct.
class Body : public ::testing::TestWithParam<BodyCase> {};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// Exact string equality: an extra key, a missing key or a reordered key all fail.
TEST_P(Body, WritesExactlyItsKeys) { EXPECT_EQ(GetParam().write(), GetParam().expected); }

// The name generator turns each row's `name` into the test name, so the names must stay unique and
// contain only identifier characters.
INSTANTIATE_TEST_SUITE_P(Records, Body, ::testing::ValuesIn(kBodies),
                         [](const auto& info) { return std::string(info.param.name); });

// An entry with neither a new price nor a new type makes serialize fail for the whole batch. The
// test checks this with the bad entry placed first, in the middle and last.
TEST(BatchModifyPrice, EntryWithoutNewPriceOrTypeRefusesTheWholeBody) {
    // The refusal comes from any position, after good entries were written.
    for (std::size_t bad = 0; bad < 3; ++bad) {
        // A fresh batch is built for each bad position, so each run holds exactly one bad entry.
        BatchModifyPriceRequest batch;
        for (std::size_t i = 0; i < 3; ++i)
            batch.entries.push_back(i == bad ? modify_price("T", std::nullopt, std::nullopt)
                                             : modify_price("T", "1", std::nullopt));
        // The command carries the stock common part and no account, and the refusal is still
        // expected.
        auto body = serialize(Command{std::nullopt, StockCommon::stock(), batch, 1});
        ASSERT_FALSE(body) << bad;
        // `get<MessageError>` yields a null pointer when the error holds another type, so the
        // `ASSERT_NE` stops the test before `text` is read.
        const auto* m = body.error().get<MessageError>();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->text, "modify price must use new_price");
    }
}

// Numbered keys sort as bytes, not as numbers, so `txse10` and `txse11` fall between `txse1` and
// `txse2`.
TEST(BatchKeys, ElevenEntriesSortAsBytes) {
    BatchModifyQuantityRequest batch;
    // Entry i gets id `T` followed by i and quantity i, so a key's suffix can be checked against
    // its value.
    for (int i = 1; i <= 11; ++i) batch.entries.push_back(ModifyQuantity{"T" + std::to_string(i), "", "", "", {}, "", i});
    auto body = serialize(Command{std::nullopt, std::nullopt, batch, 1});
    ASSERT_TRUE(body);
    std::vector<std::string> txse;
    // The keys are read in the body's own iteration order, which is the order being asserted.
    for (const auto& [key, value] : body->items())
        if (key.starts_with("txse")) txse.push_back(key);
    EXPECT_EQ(txse, (std::vector<std::string>{"txse1", "txse10", "txse11", "txse2", "txse3", "txse4", "txse5", "txse6",
                                              "txse7", "txse8", "txse9"}));
    // `ttva10` equals 10, which shows the tenth entry got suffix 10 even though its key does not
    // sort tenth.
    EXPECT_EQ((*body)["ttva10"], 10);
}

// In the merged bodies the branch number appears as `comp` and the account as `sett`. The type and
// name write no keys.
CoreAccount account() { return {"6460", "26", "stock", "N"}; }

// Starts from the stock common part, which has no clerk, and adds the given clerk.
StockCommon sdk_common(const char* clerk) {
    auto c = StockCommon::stock();
    c.clerk = clerk;
    return c;
}

TEST(CommandBody, AccountCommonPartAndPayloadMerge) {
    struct Case {
        const char* name;
        std::function<Command()> make;
        const char* expected;
    } cases[] = {
        {"modify_price_takes_oxtp_from_common_part",
         [] {
             // The modify-price payload writes no `_oxtp` of its own, so the `"15"` in the body
             // comes from `oxtp` set on the common part.
             auto common = sdk_common("32800");
             common.oxtp = FunctionType::ModifyPrice;
             // `kUnblockAsyncFlag` shows up in the body as `"_asyn":2`.
             common.async_flag = kUnblockAsyncFlag;
             return Command{account(), common, modify_price("T1", "9", std::nullopt), 1};
         },
         R"({"_asyn":2,"_json":1,"_oxtp":"15","asty":"1","clerk":"32800","comm":"B0001","comp":"6460","date":"20240102","domn":"1","sbdm":"0","sett":"26","symb":"2330","ttra":"9","txse":"T1"})"},
        {"modify_quantity_oxtp_20",
         [] {
             auto common = sdk_common("32801");
             common.oxtp = FunctionType::ModifyQuantity;
             // Here too the function code `"20"` comes from the common part's `oxtp`.
             return Command{account(), common, ModifyQuantity{"T1", "", "d", "1", {}, "2330", 7}, 1};
         },
         R"({"_json":1,"_oxtp":"20","asty":"1","clerk":"32801","comm":"","comp":"6460","date":"d","domn":"1","sbdm":"0","sett":"26","symb":"2330","ttva":7,"txse":"T1"})"},
        {"batch_cancel_payload_replaces_common_domain",
         [] {
             // This common part carries its own function type, domain `"2"` and sub-domain `"9"`.
             // The batch cancel payload's fixed `"30"`, `domn` `"1"` and `sbdm` `"0"` replace them
             // in the body, while its clerk is kept.
             StockCommon odd{FunctionType::NewOrder, "32800", "2", "9", std::nullopt};
             return Command{account(), odd, BatchCancelOrderRequest{{"S1"}}, 1};
         },
         R"({"_json":1,"_oxtp":"30","clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26","txse1":"S1"})"},
        {"condition_order_has_no_account_or_clerk",
         [] { return Command{std::nullopt, StockCommon::stock(), ConditionSet{"W", "R"}, 1}; },
         R"({"_json":1,"domn":"1","request":"R","sbdm":"0","webapi":"W"})"},
        {"place_order_with_unblock_false_has_no_asyn",
         [] { return Command{account(), sdk_common("32800"), order(std::nullopt, "1", std::nullopt), 1}; },
         R"({"_json":1,"_oxtp":"0","clerk":"32800","comp":"6460","domn":"1","lino":"20","losh":"2","sbdm":"0","sett":"26","symb":"2330","txcn":"20","txpr":"1","txpt":"0","txsh":1000,"txtr":"10"})"},
    };
    // `ASSERT_TRUE` stops at the first case that fails to serialize, so later cases are not run
    // after such a failure.
    for (const auto& c : cases) {
        auto body = serialize(c.make());
        ASSERT_TRUE(body) << c.name;
        EXPECT_EQ(json_text(*body), c.expected) << c.name;
    }
}

// In the diagnostic text, optional values appear as `Some(...)` or `None`, strings are quoted,
// enums are written by name and numbers are bare. Each record is written as its type name with its
// fields in braces, and a record with no fields is written as its name alone.
TEST(DiagnosticText, StructureDumps) {
    struct Case {
        const char* name;
        std::function<std::string()> text;
        const char* expected;
    } cases[] = {
        {"inventory_command",
         [] { return debug_text(Command{account(), sdk_common("32800"), InventoryRequest{"0", "0", "1"}, 1}); },
         R"(Command { account: Some(Account { branch_no: "6460", account: "26", account_type: "stock", name: "N" }), )"
         R"(stock_common: Some(StockCommon { oxtp: None, clerk: Some("32800"), domain: "1", sub_domain: "0", async_flag: None }), )"
         R"(data: Inventory { lino: "0", sess: "0", txcp: "1" }, is_json: 1 })"},
        {"command_without_account_or_common",
         [] { return debug_text(Command{std::nullopt, std::nullopt, RecoverEvent{}, 1}); },
         R"(Command { account: None, stock_common: None, data: RecoverEvent, is_json: 1 })"},
        {"order_lists_every_field",
         [] { return debug_text(Payload{order(std::nullopt, "10", "u")}); },
         R"(Order { oxtp: NewOrder, market_type: IntradayOdd, sess: None, date: Some("20240102"), buy_sell: Sell, )"
         R"(stock_no: "2330", price_type: Limit, price: Some("10"), quantity: 1000, time_in_force: IOC, )"
         R"(order_type: DayTrade, user_def: Some("u") })"},
        {"common_part_with_function_type_and_async_flag",
         [] {
             // The fields are, in order: function type, clerk (absent), domain, sub-domain and
             // async flag 2. The expected text lists them in this order.
             StockCommon c{FunctionType::ModifyPrice, std::nullopt, "1", "0", 2};
             return models::debug_text(c);
         },
         R"(StockCommon { oxtp: Some(ModifyPrice), clerk: None, domain: "1", sub_domain: "0", async_flag: Some(2) })"},
        {"order_result_request_optional_enum",
         [] { return debug_text(Payload{OrderResultRequest{"d", {}, {}, {}, "v", MarketType::Odd, 0}}); },
         R"(OrderResultRequest { date: "d", date1: None, txse: None, symbol: None, verb: Some("v"), market_type: Some(Odd), _zero: 0 })"},
        {"auth_encrypt", [] { return debug_text(Request{AuthEncrypt{"TARVO", 1}}); },
         R"(AuthEncrypt { code: "TARVO", is_json: 1 })"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text(), c.expected) << c.name;
}

// The diagnostic text must never contain a secret verbatim. The masked form must appear under its
// field name, and the personal id must still appear in plain text.
TEST(DiagnosticText, SecretsAreMasked) {
    struct Case {
        const char* name;
        Request request;
        const char* secret;
        const char* field;
    } cases[] = {
        {"password", AuthenticatePhase1{1, 0, 2, "ID", 1, "pw-secret", "1.3.1", "32800", 1}, "pw-secret", "password"},
        {"dma", DMAAuthenticate{"ID", 1, "dma-secret", "32801", "1.3.1", 1}, "dma-secret", "auin"},
        {"signature", AuthenticatePhase2{1, 0, 2, "ID", 1, "ID", "sig-secret", "32800", "9", 1}, "sig-secret",
         "signature"},
    };
    for (const auto& c : cases) {
        // The field under test differs by record: `password` for phase one, `auin` for DMA login
        // and `signature` for phase two.
        const auto text = debug_text(c.request);
        EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
        // The expected fragment is built with the same `logger::mask` and `debug_quote` helpers
        // the text uses, so the test does not depend on what the masked form looks like.
        EXPECT_NE(text.find(std::string(c.field) + ": " + debug_quote(logger::mask(c.secret))), std::string::npos)
            << text;
        EXPECT_NE(text.find("personal_id: \"ID\""), std::string::npos) << text;
    }
}

// Routes.
using methods::CommonPart;
using methods::Operation;
using methods::route;
using methods::routes;

// A route waits exactly when it is not one of the eight order-change operations. A route is signed
// when it is an order change or has the `"AtxXBFTXORD"` operation name, and every such row must
// use the `"LTWMARLEK"` interface.
TEST(Routes, SignedAndNonWaitingSetsAreTheOrderChangesAndConditionOrders) {
    const std::set<Operation> non_waiting = {Operation::PlaceOrder,         Operation::CancelOrder,
                                             Operation::ModifyPrice,        Operation::ModifyQuantity,
                                             Operation::BatchPlaceOrder,    Operation::BatchModifyQuantity,
                                             Operation::BatchModifyPrice,   Operation::BatchCancelOrder};
    for (const auto& r : routes()) {
        // Membership in this set decides both `waiting` and part of `sign` for each row.
        const bool order_change = non_waiting.contains(r.operation);
        EXPECT_EQ(r.waiting, !order_change) << r.name;
        EXPECT_EQ(r.sign, order_change || r.oprn == "AtxXBFTXORD") << r.name;
        // Conditional-order placements and cancellation are the only "AtxXBFTXORD" rows.
        if (r.oprn == "AtxXBFTXORD") {
            EXPECT_EQ(r.intf, "LTWMARLEK") << r.name;
        }
    }
}

TEST(Routes, NamesHaveTheirFixedShapes) {
    for (const auto& r : routes()) {
        // The operation name is 10 characters for `"XCPRecover"` and 11 for every other row. The
        // interface is empty, 9 characters for `"LTWMARLEK"`, or 6 otherwise.
        EXPECT_EQ(r.oprn.size(), r.oprn == "XCPRecover" ? 10u : 11u) << r.name;
        EXPECT_TRUE(r.intf.empty() || r.intf.size() == (r.intf == "LTWMARLEK" ? 9u : 6u)) << r.name;
        // Flat login records and event recovery go without an interface name.
        const bool no_intf = r.oprn.starts_with("Ath") || r.oprn == "XCPRecover";
        // The interface is empty exactly for the `"Ath"` login rows and the recovery row.
        EXPECT_EQ(r.intf.empty(), no_intf) << r.name;
        // Only login rows have no common part, so a recovery body still gets one.
        EXPECT_EQ(r.common == CommonPart::None, r.oprn.starts_with("Ath")) << r.name;
    }
}

// Each pair shares a row, so the headers built from their operation name and interface must be
// equal, and so must their signing.
TEST(Routes, SharedRowsSendIdenticalHeaders) {
    const std::pair<Operation, Operation> shared[] = {
        {Operation::LoginPhase1, Operation::LoginPhase2},
        {Operation::GetOrderResults, Operation::GetOrderResultsDetail},
        {Operation::RealizedGainsAndLoses, Operation::RealizedGainsAndLosesSummary},
        {Operation::MarginQuota, Operation::DaytradeAndStockInfo},
        {Operation::UnrealizedGainsAndLoses, Operation::BankRemain},
    };
    for (const auto& [a, b] : shared) {
        EXPECT_EQ(header_json(route(a).oprn, "1", route(a).intf), header_json(route(b).oprn, "1", route(b).intf))
            << route(a).name;
        EXPECT_EQ(route(a).sign, route(b).sign);
    }
    // Login phase two has an empty interface, and its header holds only `_oprn` and `_requestID`.
    EXPECT_EQ(header_json(route(Operation::LoginPhase2).oprn, "0", route(Operation::LoginPhase2).intf),
              R"({"_oprn":"AthMFAAUTHN","_requestID":"0"})");
    // Same operation name, different interface and signing.
    EXPECT_EQ(route(Operation::BatchOrderLists).oprn, route(Operation::BatchPlaceOrder).oprn);
    // This operation shares its name with batch place, but it is a list query and is not signed.
    EXPECT_FALSE(route(Operation::BatchOrderLists).sign);
    EXPECT_NE(route(Operation::GetOrderResults).intf, route(Operation::GetConditionOrder).intf);
}

// Condition cancellation and the ordinary routes get the given common part with its clerk. The
// other condition routes get a fresh common part with no clerk: futopt for a futopt account on
// some routes, stock on the rest even for futopt accounts. Login gets none.
TEST(Routes, CommonPartFollowsRowAndAccount) {
    const auto sdk = sdk_common("32800");
    struct Case {
        Operation op;
        const char* account_type;
        std::optional<StockCommon> expected;
    } cases[] = {
        {Operation::CancelConditionOrders, "stock", sdk},
        {Operation::SingleCondition, "stock", StockCommon::stock()},
        {Operation::TrailProfit, "futopt", StockCommon::stock()},
        {Operation::GetConditionOrder, "stock", StockCommon::stock()},
        {Operation::GetConditionOrder, "futopt", StockCommon::futopt()},
        {Operation::GetTrailHistory, "futopt", StockCommon::futopt()},
        {Operation::GetConditionDaytradeById, "futopt", StockCommon::stock()},
        {Operation::GetTimeSliceOrder, "futopt", StockCommon::stock()},
        {Operation::PlaceOrder, "stock", sdk},
        {Operation::RecoverEventData, "", sdk},
        {Operation::LoginPhase1, "", std::nullopt},
    };
    // The expected value is compared whole, so a different clerk or domain fails the case.
    for (const auto& c : cases)
        EXPECT_EQ(methods::common_part(route(c.op), sdk, c.account_type), c.expected)
            << route(c.op).name << " " << c.account_type;
    // This is what separates the `sdk` cases from the `StockCommon::stock()` cases: the stock part
    // has no clerk, so the two compare unequal.
    EXPECT_FALSE(StockCommon::stock().clerk.has_value());
}

// A route carries the account unless it uses the condition interface, is event recovery or has no
// common part.
TEST(Routes, ConditionAndRecoveryBodiesCarryNoAccount) {
    for (const auto& r : routes()) {
        const bool conditional = r.intf == "LTWMARLEK";
        const bool without_account =
            conditional || r.operation == Operation::RecoverEventData || r.common == CommonPart::None;
        EXPECT_EQ(r.account, !without_account) << r.name;
    }
}

}  // namespace
