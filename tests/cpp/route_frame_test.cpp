// The exact frame of every operation: its route (operation name, interface
// name, signing), the account and common part its row gives the body, and a
// payload as the operation fills it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "kestal/command.hpp"
#include "kestal/method_call.hpp"
#include "kestal/methods.hpp"

namespace {

using namespace sdk_core::kestal;
using namespace sdk_core::kestal::models;
using methods::Operation;
using methods::route;

// Shows the exact text a signature covers.
Signer echo_signer() {
    // The key id "1234" is what every signed frame carries as "_sigs", and the signing function
    // only wraps its text in SIG(...), so each expected "_sign" spells out the exact text signed:
    // the body values named in "_sigf", in that order, joined by commas. For
    // CancelConditionOrders, "_json,clerk,domn,request,sbdm,webapi" yields
    // SIG(1,32800,1,{"guid":"g1"},0,cancel).
    return Signer{"1234", [](std::string_view text) -> Result<std::string> {
                      return "SIG(" + std::string(text) + ")";
                  }};
}

// The SDK's stock common part after a certificate login.
StockCommon sdk_stock() {
    // Starts from the stock defaults and sets only the clerk, so every row whose body has a clerk
    // key expects "clerk":"32800".
    auto c = StockCommon::stock();
    c.clerk = "32800";
    return c;
}

// The body of an operation as its row makes it: the account only where the
// row carries one, the row's common part, then the payload.
struct Body {
    // The table brace-initialises this as {payload}, {payload, account type} or {payload, account
    // type, adjust}, so the fields must keep this order.
    Payload payload;
    // Handed to common_part together with the route: "futopt" gives "domn":"2" on GetTrailOrder
    // and GetConditionOrder but "domn":"1" on GetConditionDaytradeById and GetTimeSliceOrder, so
    // the domain depends on both.
    std::string account_type = "stock";
    // Left empty when the row needs the common part exactly as common_part made it.
    std::function<void(StockCommon&)> adjust = {};  // what the operation sets on its copy
};

// The account is the same for every row. Its first two fields show up as "comp":"6460" and
// "sett":"26" in the bodies of rows whose route carries an account. Rows without one, such as the
// condition rows, have neither key.
Request request_for(Operation op, Body body) {
    const CoreAccount account{"6460", "26", body.account_type, "王小明"};
    // common_part gives an optional. adjust runs only when it holds a value, and only on this
    // copy, so a lambda that changes oxtp or the async flag affects just this request.
    auto common = methods::common_part(route(op), sdk_stock(), body.account_type);
    if (common && body.adjust) body.adjust(*common);
    // route(op).account decides whether the account goes into the command at all.
    return Command{route(op).account ? std::optional(account) : std::nullopt, std::move(common),
                   std::move(body.payload), 1};
}

// Rows built with it, PlaceOrder and ModifyPrice, expect "_asyn":2 in the body and as the first
// signed field; no other row has "_asyn".
void unblock(StockCommon& c) { c.async_flag = kUnblockAsyncFlag; }

// The buy limit order used by PlaceOrder and as both entries of BatchPlaceOrder. Its symbol,
// price, quantity and remark appear as symb, txpr, txsh and clor in PlaceOrder's frame.
StockOrder limit_order() {
    return StockOrder{FunctionType::NewOrder, MarketType::Common, std::nullopt, std::nullopt,
                      BSAction::Buy,          "2881",             PriceType::Limit, "66",
                      1000,                   TimeInForce::ROD,   OrderType::Stock, "備註"};
}

// The new price lands in "ttra"; BatchModifyPrice clears it on its second entry.
ModifyPrice price_change(std::string txse) {
    return ModifyPrice{std::move(txse), "x0001", "20240102", "1", PriceType::Limit, "2881", "66.5", std::nullopt};
}

// The quantity goes out as a JSON number ("ttva":2000), not as a string like the other fields.
ModifyQuantity quantity_change(std::string txse, std::int64_t quantity) {
    return ModifyQuantity{std::move(txse), "x0001", "20240102", "1", MarketType::Common, "2881", quantity};
}

// expected is the header object followed at once by the body object, with no separator;
// WithoutCertificateGoesUnsigned splits the two at the first "}{".
struct RouteCase {
    Operation op;
    // A function rather than a value, so each test builds its own Request.
    std::function<Request()> request;
    const char* expected;
};

// Gives the names used in test names and failure messages.
std::string route_name(Operation op) { return std::string(route(op).name); }

// The "_requestID" in each header is the operation's enum value, because both tests pass that
// number as the call id, so the row for value N expects "N". Keys in the expected bodies are in
// sorted order and the comparison is byte for byte, so frame_text must emit them in that order.
const RouteCase kRoutes[] = {
    {Operation::LoginPhase1,
     [] { return Request{AuthenticatePhase1{0, 0, 0, "A123456789", 0, "pw", "Tarvo_Py_API,1.3.1", "32800", 1}}; },
     R"~({"_oprn":"AthMFAAUTHN","_requestID":"0"})~"
     R"~({"_clid":"Tarvo_Py_API,1.3.1","_json":1,"auca":0,"auin":"pw","auno":0,"clerk":"32800","domn":0,"mode":0,"ptid":"A123456789"})~"},
    {Operation::LoginPhase2,
     [] {
         // The login and token rows build the Request from the payload alone, without request_for,
         // so their bodies hold no account keys and no common part.
         return Request{AuthenticatePhase2{0, 0, 100, "A123456789", 0, "A123456789", "c2ln", "32800", "256", 1}};
     },
     R"~({"_oprn":"AthMFAAUTHN","_requestID":"1"})~"
     R"~({"_json":1,"auca":100,"auin":"A123456789","auno":0,"ause":"256","auth":"c2ln","clerk":"32800","domn":0,"mode":0,"ptid":"A123456789"})~"},
    {Operation::DmaLogin,
     [] { return Request{DMAAuthenticate{"A123456789", 0, "pw", "32801", "Tarvo_Py_API,1.3.1", 1}}; },
     R"~({"_oprn":"AthPWDAUTHN","_requestID":"2"})~"
     R"~({"_clid":"Tarvo_Py_API,1.3.1","_json":1,"auin":"pw","auno":0,"clerk":"32801","ptid":"A123456789"})~"},
    {Operation::ExchangeRealtimeToken, [] { return Request{AuthEncrypt{"TARVO", 1}}; },
     R"~({"_oprn":"Ath3rdAUTHN","_requestID":"3"})~"
     R"~({"_json":1,"auau":"TARVO"})~"},
    {Operation::RecoverEventData, [] { return request_for(Operation::RecoverEventData, {RecoverEvent{}}); },
     R"~({"_oprn":"XCPRecover","_requestID":"4"})~"
     R"~({"_json":1,"clerk":"32800","domn":"1","sbdm":"0"})~"},
    {Operation::Inventories, [] { return request_for(Operation::Inventories, {InventoryRequest{"0", "0", "0"}}); },
     R"~({"_intf":"ICPXBF","_oprn":"WktXBFTXAcc","_requestID":"5"})~"
     R"~({"_json":1,"clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26","txcp":"0"})~"},
    {Operation::UnrealizedGainsAndLoses,
     [] { return request_for(Operation::UnrealizedGainsAndLoses, {UnrealizedProfit{"200", "0"}}); },
     R"~({"_intf":"ICPXBB","_oprn":"RepXBBASLDR","_requestID":"6"})~"
     R"~({"_json":1,"_oxtp":"200","asac":"0","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26"})~"},
    {Operation::BankRemain, [] { return request_for(Operation::BankRemain, {BankRemainRequest{"0", "0"}}); },
     R"~({"_intf":"ICPXBB","_oprn":"RepXBBASLDR","_requestID":"7"})~"
     R"~({"_json":1,"asac":"0","clerk":"32800","comp":"6460","domn":"1","sbdm":"0","sett":"26","txcp":"0"})~"},
    {Operation::RealizedGainsAndLoses,
     [] {
         // This row and the next send the same payload type and differ only in its first field,
         // which becomes "_oxtp" ("100" here, "200" below); both rows have the same "_oprn".
         return request_for(Operation::RealizedGainsAndLoses,
                            {RealizedProfit{"100", "0", "9", "20240101", "20240131"}});
     },
     R"~({"_intf":"ICPXBB","_oprn":"RepXBBOPLDR","_requestID":"8"})~"
     R"~({"_json":1,"_oxtp":"100","agld":"20240101","asac":"0","clerk":"32800","comp":"6460","date":"20240131","domn":"1","peri":"9","sbdm":"0","sett":"26"})~"},
    {Operation::RealizedGainsAndLosesSummary,
     [] {
         return request_for(Operation::RealizedGainsAndLosesSummary,
                            {RealizedProfit{"200", "0", "9", "20240101", "20240131"}});
     },
     R"~({"_intf":"ICPXBB","_oprn":"RepXBBOPLDR","_requestID":"9"})~"
     R"~({"_json":1,"_oxtp":"200","agld":"20240101","asac":"0","clerk":"32800","comp":"6460","date":"20240131","domn":"1","peri":"9","sbdm":"0","sett":"26"})~"},
    {Operation::QuerySettlement,
     [] { return request_for(Operation::QuerySettlement, {QuerySettlementsRequest{"300", "0", "5"}}); },
     R"~({"_intf":"ICPXBB","_oprn":"RepXBBOPLDR","_requestID":"10"})~"
     R"~({"_json":1,"_oxtp":"300","asac":"0","clerk":"32800","comp":"6460","domn":"1","peri":"5","sbdm":"0","sett":"26"})~"},
    {Operation::Maintenance,
     [] { return request_for(Operation::Maintenance, {MaintenanceNew{"0", "1001", "0", "26"}}); },
     R"~({"_intf":"XCPRAL","_oprn":"MTMXPXFIAST","_requestID":"11"})~"
     R"~({"_json":1,"asac":"0","clerk":"32800","comp":"6460","domn":"1","mode":"0","ptid":"26","sbdm":"0","sett":"26","txcp":"1001"})~"},
    {Operation::MarginQuota,
     [] { return request_for(Operation::MarginQuota, {MarginLoanQuota{"0", "2881", "2"}}); },
     R"~({"_intf":"ICPXBI","_oprn":"RepXBIFSINS","_requestID":"12"})~"
     R"~({"_json":1,"_mref":"2","clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sett":"26","symb":"2881"})~"},
    {Operation::DaytradeAndStockInfo,
     [] { return request_for(Operation::DaytradeAndStockInfo, {MarginLoanQuota{"0", "2881", "3"}}); },
     R"~({"_intf":"ICPXBI","_oprn":"RepXBIFSINS","_requestID":"13"})~"
     R"~({"_json":1,"_mref":"3","clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sett":"26","symb":"2881"})~"},
    {Operation::GetOrderResults,
     [] { return request_for(Operation::GetOrderResults, {OrderResultRequest{"20240102", {}, {}, {}, {}, {}, 0}}); },
     R"~({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"14"})~"
     R"~({"_json":1,"_zero":0,"clerk":"32800","comp":"6460","date":"20240102","domn":"1","sbdm":"0","sett":"26"})~"},
    {Operation::GetOrderResultsDetail,
     [] {
         // Compared with GetOrderResults, the filled optional fields add "_verb", "lino", "symb"
         // and "txse", and the last field turns "_zero" from 0 into 1.
         return request_for(Operation::GetOrderResultsDetail,
                            {OrderResultRequest{"20240102", {}, "T1", "2881", "1", MarketType::Common, 1}});
     },
     R"~({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"15"})~"
     R"~({"_json":1,"_verb":"1","_zero":1,"clerk":"32800","comp":"6460","date":"20240102","domn":"1","lino":"0","sbdm":"0","sett":"26","symb":"2881","txse":"T1"})~"},
    {Operation::OrderHistory,
     [] { return request_for(Operation::OrderHistory, {OrderHistoryRequest{"20240101", "20240102", 1, 0}}); },
     R"~({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"16"})~"
     R"~({"_json":1,"_verb":1,"_zero":0,"clerk":"32800","comp":"6460","date":"20240101","date1":"20240102","domn":"1","sbdm":"0","sett":"26"})~"},
    {Operation::FilledHistory,
     [] { return request_for(Operation::FilledHistory, {DealtHistoryRequest{"20240101", "20240102", 0}}); },
     R"~({"_intf":"ICPXBF","_oprn":"GetXBFTXFIL","_requestID":"17"})~"
     R"~({"_json":1,"_zero":0,"clerk":"32800","comp":"6460","date":"20240101","date1":"20240102","domn":"1","sbdm":"0","sett":"26"})~"},
    {Operation::BatchOrderLists,
     [] {
         // The function type alone sets "_oxtp": BatchOrderList gives "120", and BatchOrderDetail
         // below gives "100" plus the batch id as "txse".
         return request_for(Operation::BatchOrderLists, {BatchOrderListRequest{FunctionType::BatchOrderList, "20240102"}});
     },
     R"~({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"18"})~"
     R"~({"_json":1,"_oxtp":"120","clerk":"32800","comp":"6460","date":"20240102","domn":"1","sbdm":"0","sett":"26"})~"},
    {Operation::BatchOrderDetail,
     [] {
         return request_for(Operation::BatchOrderDetail,
                            {BatchOrderDetailRequest{FunctionType::BatchOrderDetail, "20240102", "B01"}});
     },
     R"~({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"19"})~"
     R"~({"_json":1,"_oxtp":"100","clerk":"32800","comp":"6460","date":"20240102","domn":"1","sbdm":"0","sett":"26","txse":"B01"})~"},
    {Operation::GetTrailOrder,
     [] { return request_for(Operation::GetTrailOrder, {ConditionGet{"trail", "{}"}, "futopt"}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"20"})~"
     R"~({"_json":1,"domn":"2","request":"{}","sbdm":"0","webapi":"trail"})~"},
    {Operation::GetTrailHistory,
     [] { return request_for(Operation::GetTrailHistory, {ConditionGet{"trail_h", "{}"}, "stock"}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"21"})~"
     R"~({"_json":1,"domn":"1","request":"{}","sbdm":"0","webapi":"trail_h"})~"},
    {Operation::GetConditionOrder,
     [] { return request_for(Operation::GetConditionOrder, {ConditionGet{"cond", "{}"}, "futopt"}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"22"})~"
     R"~({"_json":1,"domn":"2","request":"{}","sbdm":"0","webapi":"cond"})~"},
    {Operation::GetConditionHistory,
     [] { return request_for(Operation::GetConditionHistory, {ConditionGet{"cond_h", "{}"}, "stock"}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"23"})~"
     R"~({"_json":1,"domn":"1","request":"{}","sbdm":"0","webapi":"cond_h"})~"},
    {Operation::GetConditionOrderById,
     [] { return request_for(Operation::GetConditionOrderById, {ConditionGet{"cond_id", "{}"}, "futopt"}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"24"})~"
     R"~({"_json":1,"domn":"2","request":"{}","sbdm":"0","webapi":"cond_id"})~"},
    {Operation::GetConditionDaytradeById,
     [] { return request_for(Operation::GetConditionDaytradeById, {ConditionGet{"dt_id", "{}"}, "futopt"}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"25"})~"
     R"~({"_json":1,"domn":"1","request":"{}","sbdm":"0","webapi":"dt_id"})~"},
    {Operation::GetTimeSliceOrder,
     [] { return request_for(Operation::GetTimeSliceOrder, {ConditionGet{"slice", "{}"}, "futopt"}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"GetXBFTXOrd","_requestID":"26"})~"
     R"~({"_json":1,"domn":"1","request":"{}","sbdm":"0","webapi":"slice"})~"},
    {Operation::CancelConditionOrders,
     [] { return request_for(Operation::CancelConditionOrders, {ConditionSet{"cancel", R"({"guid":"g1"})"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"27"})~"
     R"~({"_json":1,"_sigf":"_json,clerk,domn,request,sbdm,webapi","_sign":"SIG(1,32800,1,{\"guid\":\"g1\"},0,cancel)","_sigs":"1234","clerk":"32800","domn":"1","request":"{\"guid\":\"g1\"}","sbdm":"0","webapi":"cancel"})~"},
    {Operation::SingleCondition,
     [] { return request_for(Operation::SingleCondition, {ConditionSet{"single", R"({"a":"x,y"})"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"28"})~"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{\"a\":\"x,y\"},0,single)","_sigs":"1234","domn":"1","request":"{\"a\":\"x,y\"}","sbdm":"0","webapi":"single"})~"},
    {Operation::MultiCondition, [] { return request_for(Operation::MultiCondition, {ConditionSet{"multi", "{}"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"29"})~"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{},0,multi)","_sigs":"1234","domn":"1","request":"{}","sbdm":"0","webapi":"multi"})~"},
    {Operation::SingleConditionStop,
     [] { return request_for(Operation::SingleConditionStop, {ConditionSet{"single_stop", "{}"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"30"})~"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{},0,single_stop)","_sigs":"1234","domn":"1","request":"{}","sbdm":"0","webapi":"single_stop"})~"},
    {Operation::MultiConditionStop,
     [] { return request_for(Operation::MultiConditionStop, {ConditionSet{"multi_stop", "{}"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"31"})~"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{},0,multi_stop)","_sigs":"1234","domn":"1","request":"{}","sbdm":"0","webapi":"multi_stop"})~"},
    {Operation::SingleConditionDayTrade,
     [] { return request_for(Operation::SingleConditionDayTrade, {ConditionSet{"single_dt", "{}"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"32"})~"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{},0,single_dt)","_sigs":"1234","domn":"1","request":"{}","sbdm":"0","webapi":"single_dt"})~"},
    {Operation::MultiConditionDayTrade,
     [] { return request_for(Operation::MultiConditionDayTrade, {ConditionSet{"multi_dt", "{}"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"33"})~"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{},0,multi_dt)","_sigs":"1234","domn":"1","request":"{}","sbdm":"0","webapi":"multi_dt"})~"},
    {Operation::TimeSliceOrder,
     [] { return request_for(Operation::TimeSliceOrder, {ConditionSet{"slice", "{}"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"34"})~"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{},0,slice)","_sigs":"1234","domn":"1","request":"{}","sbdm":"0","webapi":"slice"})~"},
    {Operation::TrailProfit, [] { return request_for(Operation::TrailProfit, {ConditionSet{"trail", "{}"}}); },
     R"~({"_intf":"LTWMARLEK","_oprn":"AtxXBFTXORD","_requestID":"35"})~"
     R"~({"_json":1,"_sigf":"_json,domn,request,sbdm,webapi","_sign":"SIG(1,1,{},0,trail)","_sigs":"1234","domn":"1","request":"{}","sbdm":"0","webapi":"trail"})~"},
    {Operation::PlaceOrder, [] { return request_for(Operation::PlaceOrder, {limit_order(), "stock", unblock}); },
     R"~({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"36"})~"
     R"~({"_asyn":2,"_json":1,"_oxtp":"0","_sigf":"_asyn,_json,_oxtp,clerk,clor,comp,domn,lino,losh,sbdm,sett,symb,txcn,txpr,txpt,txsh,txtr","_sign":"SIG(2,1,0,32800,備註,6460,1,0,1,0,26,2881,0,66,0,1000,0)","_sigs":"1234","clerk":"32800","clor":"備註","comp":"6460","domn":"1","lino":"0","losh":"1","sbdm":"0","sett":"26","symb":"2881","txcn":"0","txpr":"66","txpt":"0","txsh":1000,"txtr":"0"})~"},
    {Operation::CancelOrder,
     [] {
         // The empty second field goes out as "comm":"" and leaves an empty slot in the signed
         // text (",32800,,6460,"), so an empty value is signed as nothing between two commas.
         return request_for(Operation::CancelOrder,
                            {CancelOrderRequest{"T1", "", "20240102", "1", "2881", FunctionType::CancelOrder}});
     },
     R"~({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"37"})~"
     R"~({"_json":1,"_oxtp":"30","_sigf":"_json,_oxtp,asty,clerk,comm,comp,date,domn,sbdm,sett,symb,txse","_sign":"SIG(1,30,1,32800,,6460,20240102,1,0,26,2881,T1)","_sigs":"1234","asty":"1","clerk":"32800","comm":"","comp":"6460","date":"20240102","domn":"1","sbdm":"0","sett":"26","symb":"2881","txse":"T1"})~"},
    {Operation::ModifyPrice,
     [] {
         // Unlike CancelOrder, this function type is not in the payload; adjust sets it on the
         // common part. Together with unblock this gives "_oxtp":"15" and "_asyn":2, both signed.
         return request_for(Operation::ModifyPrice,
                            {price_change("T1"), "stock", [](StockCommon& c) {
                                 c.oxtp = FunctionType::ModifyPrice;
                                 unblock(c);
                             }});
     },
     R"~({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"38"})~"
     R"~({"_asyn":2,"_json":1,"_oxtp":"15","_sigf":"_asyn,_json,_oxtp,asty,clerk,comm,comp,date,domn,sbdm,sett,symb,ttra,txse","_sign":"SIG(2,1,15,1,32800,x0001,6460,20240102,1,0,26,2881,66.5,T1)","_sigs":"1234","asty":"1","clerk":"32800","comm":"x0001","comp":"6460","date":"20240102","domn":"1","sbdm":"0","sett":"26","symb":"2881","ttra":"66.5","txse":"T1"})~"},
    {Operation::ModifyQuantity,
     [] {
         // There is no unblock here, so the frame has no "_asyn"; the function type set on the
         // copy gives "_oxtp":"20".
         return request_for(Operation::ModifyQuantity,
                            {quantity_change("T1", 2000), "stock",
                             [](StockCommon& c) { c.oxtp = FunctionType::ModifyQuantity; }});
     },
     R"~({"_intf":"ICPXBF","_oprn":"SetXBFTXOrd","_requestID":"39"})~"
     R"~({"_json":1,"_oxtp":"20","_sigf":"_json,_oxtp,asty,clerk,comm,comp,date,domn,sbdm,sett,symb,ttva,txse","_sign":"SIG(1,20,1,32800,x0001,6460,20240102,1,0,26,2881,2000,T1)","_sigs":"1234","asty":"1","clerk":"32800","comm":"x0001","comp":"6460","date":"20240102","domn":"1","sbdm":"0","sett":"26","symb":"2881","ttva":2000,"txse":"T1"})~"},
    {Operation::BatchPlaceOrder,
     [] {
         // A changed copy of the limit order, which shows how batch keys take the entry's position
         // as a suffix (symb1, symb2) and how absent or changed fields come out.
         auto second = limit_order();
         // With no price, the body holds "txpr2":null and the signed text holds the word null in
         // that place.
         second.price.reset();
         // Market gives "txpt2":"10", against the limit entry's "txpt1":"0".
         second.price_type = PriceType::Market;
         // Without a remark, the frame has "clor1" but no "clor2".
         second.user_def.reset();
         // Each entry's session is sent on its own, as "sess1":"0" and "sess2":"1".
         second.sess = "1";
         return request_for(Operation::BatchPlaceOrder, {BatchPlaceOrderRequest{{limit_order(), second}}});
     },
     R"~({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"40"})~"
     R"~({"_json":1,"_oxtp":"10","_sigf":"_json,_oxtp,clerk,clor1,comp,domn,lino1,lino2,losh1,losh2,sbdm,sess1,sess2,sett,symb1,symb2,txcn1,txcn2,txpr1,txpr2,txpt1,txpt2,txsh1,txsh2,txtr1,txtr2","_sign":"SIG(1,10,32800,備註,6460,1,0,0,1,1,0,0,1,26,2881,2881,0,0,66,null,0,10,1000,1000,0,0)","_sigs":"1234","clerk":"32800","clor1":"備註","comp":"6460","domn":"1","lino1":"0","lino2":"0","losh1":"1","losh2":"1","sbdm":"0","sess1":"0","sess2":"1","sett":"26","symb1":"2881","symb2":"2881","txcn1":"0","txcn2":"0","txpr1":"66","txpr2":null,"txpt1":"0","txpt2":"10","txsh1":1000,"txsh2":1000,"txtr1":"0","txtr2":"0"})~"},
    {Operation::BatchModifyQuantity,
     [] {
         // Per-entry fields take a suffix (ttva1, txse2), while fields shared by the batch, such
         // as lino and sess, appear once. The symbol, date and remark of quantity_change do not
         // appear at all.
         return request_for(Operation::BatchModifyQuantity,
                            {BatchModifyQuantityRequest{{quantity_change("T1", 1), quantity_change("T2", 2)}}});
     },
     R"~({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"41"})~"
     R"~({"_json":1,"_oxtp":"20","_sigf":"_json,_oxtp,clerk,comp,domn,lino,sbdm,sess,sett,ttva1,ttva2,txse1,txse2","_sign":"SIG(1,20,32800,6460,1,0,0,0,26,1,2,T1,T2)","_sigs":"1234","clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26","ttva1":1,"ttva2":2,"txse1":"T1","txse2":"T2"})~"},
    {Operation::BatchModifyPrice,
     [] {
         // With the price cleared and LimitUp set, the second entry has "ttpt2":"1" and no
         // "ttra2". The first entry, a plain limit price, has "ttra1" and no "ttpt1".
         auto second = price_change("T2");
         second.new_price.reset();
         second.new_price_type = PriceType::LimitUp;
         return request_for(Operation::BatchModifyPrice, {BatchModifyPriceRequest{{price_change("T1"), second}}});
     },
     R"~({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"42"})~"
     R"~({"_json":1,"_oxtp":"15","_sigf":"_json,_oxtp,clerk,comp,domn,lino,sbdm,sess,sett,ttpt2,ttra1,txse1,txse2","_sign":"SIG(1,15,32800,6460,1,0,0,0,26,1,66.5,T1,T2)","_sigs":"1234","clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26","ttpt2":"1","ttra1":"66.5","txse1":"T1","txse2":"T2"})~"},
    {Operation::BatchCancelOrder,
     [] { return request_for(Operation::BatchCancelOrder, {BatchCancelOrderRequest{{"T1", "T2"}}}); },
     R"~({"_intf":"ICPXBF","_oprn":"BatXBFTXOrd","_requestID":"43"})~"
     R"~({"_json":1,"_oxtp":"30","_sigf":"_json,_oxtp,clerk,comp,domn,lino,sbdm,sess,sett,txse1,txse2","_sign":"SIG(1,30,32800,6460,1,0,0,0,26,T1,T2)","_sigs":"1234","clerk":"32800","comp":"6460","domn":"1","lino":"0","sbdm":"0","sess":"0","sett":"26","txse1":"T1","txse2":"T2"})~"},
};

// Found by argument-dependent lookup. It makes failure messages print the operation name instead
// of the raw bytes of a row, whose std::function member has no printer.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << route_name(c.op); }

class RouteFrame : public ::testing::TestWithParam<RouteCase> {};

// Every row, signed with echo_signer, must produce text equal to its expected string, character
// for character.
TEST_P(RouteFrame, MatchesByteForByte) {
    const auto& c = GetParam();
    const auto& r = route(c.op);
    const auto signer = echo_signer();
    // The id is the enum value as text, which becomes the header's "_requestID". The route
    // supplies the operation name, the interface name and whether the call is signed.
    const MethodCall call{std::to_string(static_cast<int>(c.op)), c.request(), std::string(r.oprn),
                          std::string(r.intf), r.sign};
    const auto text = frame_text(call, &signer);
    // A failed frame stops this row before the comparison.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
}

// Without a certificate every row goes out as its golden frame less the
// three signature keys; rows that are not signed never carry them.
TEST_P(RouteFrame, WithoutCertificateGoesUnsigned) {
    const auto& c = GetParam();
    const auto& r = route(c.op);
    const MethodCall call{std::to_string(static_cast<int>(c.op)), c.request(), std::string(r.oprn),
                          std::string(r.intf), r.sign};
    // A null signer stands for a session without a certificate.
    const auto text = frame_text(call, nullptr);
    ASSERT_TRUE(text.has_value());

    std::string expected = c.expected;
    // Header objects hold no nested braces, so the first "}{" ends the header, and body_at points
    // at the body's opening brace.
    const auto body_at = expected.find("}{") + 1;
    auto body = nlohmann::json::parse(expected.substr(body_at));
    // json::erase by key returns how many entries it removed, 0 or 1. The sum is 3 only when all
    // three signature keys were present, so a row with just one or two of them counts as unsigned
    // and fails the next check.
    const bool had_signature = body.erase("_sigs") + body.erase("_sigf") + body.erase("_sign") == 3;
    EXPECT_EQ(had_signature, r.sign);
    // The header text is kept as written and only the body is re-serialised through json_text, so
    // the output must equal that serialisation of the stripped body.
    EXPECT_EQ(*text, expected.substr(0, body_at) + json_text(body));
}

// Each instance is named by enum value and operation name, so a failing row can be found in the
// output.
INSTANTIATE_TEST_SUITE_P(EveryOperation, RouteFrame, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.op)) + "_" + route_name(info.param.op);
                         });

TEST(RouteFrameTable, HasOneRowPerOperation) {
    std::set<Operation> seen;
    // insert reports false for a second row with the same operation, and the message names that
    // operation.
    for (const auto& c : kRoutes) EXPECT_TRUE(seen.insert(c.op).second) << route_name(c.op);
    // With no duplicates, equal sizes mean there are as many rows as routes() has entries.
    EXPECT_EQ(seen.size(), methods::routes().size());
}

}  // namespace
