// The route of every operation: operation name ("_oprn"), interface name
// ("_intf", may be empty), whether the body is signed, whether the call waits
// for its reply, and which common part and account the body carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kestal/command.hpp"

namespace sdk_core::kestal::methods {

// The underlying value of each operation is its row index in kRoutes, so route() can index the
// table directly. A new operation needs a row at the same position in the table, or the
// static_assert below fails.
enum class Operation : std::uint8_t {
    LoginPhase1, LoginPhase2, DmaLogin, ExchangeRealtimeToken, RecoverEventData,
    Inventories, UnrealizedGainsAndLoses, BankRemain, RealizedGainsAndLoses, RealizedGainsAndLosesSummary,
    QuerySettlement, Maintenance, MarginQuota, DaytradeAndStockInfo,
    GetOrderResults, GetOrderResultsDetail, OrderHistory, FilledHistory, BatchOrderLists, BatchOrderDetail,
    GetTrailOrder, GetTrailHistory, GetConditionOrder, GetConditionHistory, GetConditionOrderById,
    GetConditionDaytradeById, GetTimeSliceOrder,
    CancelConditionOrders, SingleCondition, MultiCondition, SingleConditionStop, MultiConditionStop,
    SingleConditionDayTrade, MultiConditionDayTrade, TimeSliceOrder, TrailProfit,
    PlaceOrder, CancelOrder, ModifyPrice, ModifyQuantity,
    BatchPlaceOrder, BatchModifyQuantity, BatchModifyPrice, BatchCancelOrder,
};

// The common part an operation puts into its body.
enum class CommonPart : std::uint8_t {
    None,            // a flat login record: no common part
    SdkStock,        // a copy of the SDK's stock common part (with the clerk of the last login)
    FreshStock,      // domain "1", sub_domain "0", nothing else
    // common_part compares account_type with "futopt" exactly. Any other text, including the empty
    // default, gives the stock part.
    FreshByAccount,  // as FreshStock, domain "2" for a futures/options account
};

// One row of kRoutes. The rows view string literals and namespace constants, so their views stay
// valid for the whole program.
struct Route {
    Operation operation;
    // Not unique: LoginPhase1 and LoginPhase2 both carry "login", so look a route up by operation,
    // not by name.
    std::string_view name;   // the Python method
    // Shared by several rows, for example "GetXBFTXOrd" for both the XBF order queries and the LTW
    // conditional queries. The pair of oprn and intf tells them apart.
    std::string_view oprn;
    // Empty on the four login rows and on RecoverEventData.
    std::string_view intf;
    // True on the conditional, trail and time-slice writes and on every Set/Bat order write. False
    // on every query and login row.
    bool sign;
    // False only on the eight Set/Bat order rows from PlaceOrder to BatchCancelOrder.
    bool waiting;            // false: the call returns the reply channel after the send
    // True on the XBF, XBB, ICPXBI and XCPRAL rows, false on every LTW row and every login row.
    // The LTW rows therefore send no account from this flag.
    bool account;            // the body carries the operation's account
    CommonPart common;
};

namespace detail {
using enum Operation;
using enum CommonPart;
// Shared interface names: editing one constant changes every row that uses it.
constexpr std::string_view XBF = "ICPXBF", XBB = "ICPXBB", LTW = "LTWMARLEK";

// std::to_array takes its size from the rows listed. The only link to Operation is the per-row
// position check below.
inline constexpr auto kRoutes = std::to_array<Route>({
    // operation                  Python method                     _oprn          _intf     sign   wait   acct   common
    {LoginPhase1,                 "login",                          "AthMFAAUTHN", "",       false, true,  false, None},
    {LoginPhase2,                 "login",                          "AthMFAAUTHN", "",       false, true,  false, None},
    {DmaLogin,                    "dma_login",                      "AthPWDAUTHN", "",       false, true,  false, None},
    {ExchangeRealtimeToken,       "exchange_realtime_token",        "Ath3rdAUTHN", "",       false, true,  false, None},
    {RecoverEventData,            "recover_event_data",             "XCPRecover",  "",       false, true,  false, SdkStock},
    {Inventories,                 "inventories",                    "WktXBFTXAcc", XBF,      false, true,  true,  SdkStock},
    {UnrealizedGainsAndLoses,     "unrealized_gains_and_loses",     "RepXBBASLDR", XBB,      false, true,  true,  SdkStock},
    {BankRemain,                  "bank_remain",                    "RepXBBASLDR", XBB,      false, true,  true,  SdkStock},
    {RealizedGainsAndLoses,       "realized_gains_and_loses",       "RepXBBOPLDR", XBB,      false, true,  true,  SdkStock},
    {RealizedGainsAndLosesSummary,"realized_gains_and_loses_summary","RepXBBOPLDR", XBB,     false, true,  true,  SdkStock},
    {QuerySettlement,             "query_settlement",               "RepXBBOPLDR", XBB,      false, true,  true,  SdkStock},
    {Maintenance,                 "maintenance",                    "MTMXPXFIAST", "XCPRAL", false, true,  true,  SdkStock},
    {MarginQuota,                 "margin_quota",                   "RepXBIFSINS", "ICPXBI", false, true,  true,  SdkStock},
    {DaytradeAndStockInfo,        "daytrade_and_stock_info",        "RepXBIFSINS", "ICPXBI", false, true,  true,  SdkStock},
    {GetOrderResults,             "get_order_results",              "GetXBFTXOrd", XBF,      false, true,  true,  SdkStock},
    {GetOrderResultsDetail,       "get_order_results_detail",       "GetXBFTXOrd", XBF,      false, true,  true,  SdkStock},
    {OrderHistory,                "order_history",                  "GetXBFTXOrd", XBF,      false, true,  true,  SdkStock},
    {FilledHistory,               "filled_history",                 "GetXBFTXFIL", XBF,      false, true,  true,  SdkStock},
    {BatchOrderLists,             "batch_order_lists",              "BatXBFTXOrd", XBF,      false, true,  true,  SdkStock},
    {BatchOrderDetail,            "batch_order_detail",             "BatXBFTXOrd", XBF,      false, true,  true,  SdkStock},
    {GetTrailOrder,               "get_trail_order",                "GetXBFTXOrd", LTW,      false, true,  false, FreshByAccount},
    {GetTrailHistory,             "get_trail_history",              "GetXBFTXOrd", LTW,      false, true,  false, FreshByAccount},
    {GetConditionOrder,           "get_condition_order",            "GetXBFTXOrd", LTW,      false, true,  false, FreshByAccount},
    {GetConditionHistory,         "get_condition_history",          "GetXBFTXOrd", LTW,      false, true,  false, FreshByAccount},
    {GetConditionOrderById,       "get_condition_order_by_id",      "GetXBFTXOrd", LTW,      false, true,  false, FreshByAccount},
    {GetConditionDaytradeById,    "get_condition_daytrade_by_id",   "GetXBFTXOrd", LTW,      false, true,  false, FreshStock},
    {GetTimeSliceOrder,           "get_time_slice_order",           "GetXBFTXOrd", LTW,      false, true,  false, FreshStock},
    {CancelConditionOrders,       "cancel_condition_orders",        "AtxXBFTXORD", LTW,      true,  true,  false, SdkStock},
    {SingleCondition,             "single_condition",               "AtxXBFTXORD", LTW,      true,  true,  false, FreshStock},
    {MultiCondition,              "multi_condition",                "AtxXBFTXORD", LTW,      true,  true,  false, FreshStock},
    {SingleConditionStop,         "single_condition_stop",          "AtxXBFTXORD", LTW,      true,  true,  false, FreshStock},
    {MultiConditionStop,          "multi_condition_stop",           "AtxXBFTXORD", LTW,      true,  true,  false, FreshStock},
    {SingleConditionDayTrade,     "single_condition_day_trade",     "AtxXBFTXORD", LTW,      true,  true,  false, FreshStock},
    {MultiConditionDayTrade,      "multi_condition_day_trade",      "AtxXBFTXORD", LTW,      true,  true,  false, FreshStock},
    {TimeSliceOrder,              "time_slice_order",               "AtxXBFTXORD", LTW,      true,  true,  false, FreshStock},
    {TrailProfit,                 "trail_profit",                   "AtxXBFTXORD", LTW,      true,  true,  false, FreshStock},
    {PlaceOrder,                  "place_order",                    "SetXBFTXOrd", XBF,      true,  false, true,  SdkStock},
    {CancelOrder,                 "cancel_order",                   "SetXBFTXOrd", XBF,      true,  false, true,  SdkStock},
    {ModifyPrice,                 "modify_price",                   "SetXBFTXOrd", XBF,      true,  false, true,  SdkStock},
    {ModifyQuantity,              "modify_quantity",                "SetXBFTXOrd", XBF,      true,  false, true,  SdkStock},
    {BatchPlaceOrder,             "batch_place_order",              "BatXBFTXOrd", XBF,      true,  false, true,  SdkStock},
    {BatchModifyQuantity,         "batch_modify_quantity",          "BatXBFTXOrd", XBF,      true,  false, true,  SdkStock},
    {BatchModifyPrice,            "batch_modify_price",             "BatXBFTXOrd", XBF,      true,  false, true,  SdkStock},
    {BatchCancelOrder,            "batch_cancel_order",             "BatXBFTXOrd", XBF,      true,  false, true,  SdkStock},
});

// True when row i names the operation whose underlying value is i. For example, row 5 must be
// Inventories, since LoginPhase1 is 0 and Inventories is the sixth enumerator.
constexpr bool rows_in_operation_order() {
    for (std::size_t i = 0; i < kRoutes.size(); ++i)
        if (static_cast<std::size_t>(kRoutes[i].operation) != i) return false;
    return true;
}
// Compilation stops if rows are reordered, or if an operation is inserted without a row at the
// matching place.
static_assert(rows_in_operation_order(), "one row per operation, in Operation order");
}  // namespace detail

// Every route, in Operation order.
inline constexpr const auto& routes() { return detail::kRoutes; }

// Constant-time lookup that depends on the order checked above. The argument must be one of the
// enumerators, since its value is used unchecked as the index.
constexpr const Route& route(Operation operation) {
    // For example, route(Inventories) reads kRoutes[5] and gives oprn "WktXBFTXAcc" with intf XBF.
    return detail::kRoutes[static_cast<std::size_t>(operation)];
}

// The common part an operation sends. `sdk_stock` is the SDK's stock common
// part; `account_type` matters only for the routes that pick their domain by
// account ("futopt" gives domain "2").
std::optional<StockCommon> common_part(const Route& route, const StockCommon& sdk_stock,
                                       std::string_view account_type = {});

}  // namespace sdk_core::kestal::methods
