// Request records of stock orders and account queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/request_fields.hpp"

namespace sdk_core::kestal::models {

// One stock order to place.
struct StockOrder {
    FunctionType oxtp = FunctionType::NewOrder;
    MarketType market_type = MarketType::Common;
    std::optional<std::string> sess;
    std::optional<std::string> date;
    BSAction buy_sell = BSAction::Buy;
    std::string stock_no;
    PriceType price_type = PriceType::Limit;
    std::optional<std::string> price;
    std::int64_t quantity = 0;
    TimeInForce time_in_force = TimeInForce::ROD;
    OrderType order_type = OrderType::Stock;
    std::optional<std::string> user_def;

    static constexpr std::string_view debug_name = "Order";
    static constexpr auto fields() {
        using R = StockOrder;
        return std::tuple{field("oxtp", &R::oxtp, "_oxtp"),
                          field("market_type", &R::market_type, "lino"),
                          field("sess", &R::sess, "sess"),
                          field("date", &R::date),
                          field("buy_sell", &R::buy_sell, "losh"),
                          field("stock_no", &R::stock_no, "symb"),
                          field("price_type", &R::price_type, "txpt"),
                          field("price", &R::price, "txpr", field_flags::null_when_absent),
                          field("quantity", &R::quantity, "txsh"),
                          field("time_in_force", &R::time_in_force, "txcn"),
                          field("order_type", &R::order_type, "txtr"),
                          field("user_def", &R::user_def, "clor")};
    }
    bool operator==(const StockOrder&) const = default;
};

// Cancellation of one order.
struct CancelOrderRequest {
    std::string txse;
    std::string comm;
    std::string date;
    std::string asty = "1";
    std::string symb;
    FunctionType oxtp = FunctionType::CancelOrder;

    static constexpr std::string_view debug_name = "CancelOrderRequest";
    static constexpr auto fields() {
        using R = CancelOrderRequest;
        return std::tuple{field("txse", &R::txse, "txse"), field("comm", &R::comm, "comm"),
                          field("date", &R::date, "date"), field("asty", &R::asty, "asty"),
                          field("symb", &R::symb, "symb"), field("oxtp", &R::oxtp, "_oxtp")};
    }
};

// Price change of one order. The operation sets the common part's function
// type, so the record writes no "_oxtp" of its own.
struct ModifyPrice {
    std::string txse;
    std::string order_no;
    std::string date;
    std::string asty;
    PriceType price_type = PriceType::Limit;
    std::string stock_no;
    std::optional<std::string> new_price;
    std::optional<PriceType> new_price_type;

    static constexpr std::string_view debug_name = "ModifyPrice";
    static constexpr auto fields() {
        using R = ModifyPrice;
        return std::tuple{field("txse", &R::txse, "txse"),
                          field("order_no", &R::order_no, "comm"),
                          field("date", &R::date, "date"),
                          field("asty", &R::asty, "asty"),
                          field("price_type", &R::price_type),
                          field("stock_no", &R::stock_no, "symb"),
                          field("new_price", &R::new_price, "ttra"),
                          field("new_price_type", &R::new_price_type, "ttpt")};
    }
    bool operator==(const ModifyPrice&) const = default;
};

// Quantity change of one order.
struct ModifyQuantity {
    std::string txse;
    std::string order_no;
    std::string date;
    std::string asty;
    MarketType market_type = MarketType::Common;
    std::string stock_no;
    std::int64_t new_quantity = 0;

    static constexpr std::string_view debug_name = "ModifyQuantity";
    static constexpr auto fields() {
        using R = ModifyQuantity;
        return std::tuple{field("txse", &R::txse, "txse"),
                          field("order_no", &R::order_no, "comm"),
                          field("date", &R::date, "date"),
                          field("asty", &R::asty, "asty"),
                          field("market_type", &R::market_type),
                          field("stock_no", &R::stock_no, "symb"),
                          field("new_quantity", &R::new_quantity, "ttva")};
    }
    bool operator==(const ModifyQuantity&) const = default;
};

struct InventoryRequest {
    std::string lino;
    std::string sess;
    std::string txcp;

    static constexpr std::string_view debug_name = "Inventory";
    static constexpr auto fields() {
        using R = InventoryRequest;
        return std::tuple{field("lino", &R::lino, "lino"), field("sess", &R::sess, "sess"),
                          field("txcp", &R::txcp, "txcp")};
    }
};

struct BankRemainRequest {
    std::string asac;
    std::string txcp;

    static constexpr std::string_view debug_name = "BankRemain";
    static constexpr auto fields() {
        using R = BankRemainRequest;
        return std::tuple{field("asac", &R::asac, "asac"), field("txcp", &R::txcp, "txcp")};
    }
};

struct UnrealizedProfit {
    std::string _oxtp;
    std::string asac;

    static constexpr std::string_view debug_name = "UnrealizedProfit";
    static constexpr auto fields() {
        using R = UnrealizedProfit;
        return std::tuple{field("_oxtp", &R::_oxtp, "_oxtp"), field("asac", &R::asac, "asac")};
    }
};

struct RealizedProfit {
    std::string _oxtp;
    std::string asac;
    std::string peri;
    std::string date;
    std::string date1;

    static constexpr std::string_view debug_name = "RealizedProfit";
    static constexpr auto fields() {
        using R = RealizedProfit;
        return std::tuple{field("_oxtp", &R::_oxtp, "_oxtp"), field("asac", &R::asac, "asac"),
                          field("peri", &R::peri, "peri"), field("date", &R::date, "agld"),
                          field("date1", &R::date1, "date")};
    }
};

struct QuerySettlementsRequest {
    std::string _oxtp;
    std::string asac;
    std::string peri;

    static constexpr std::string_view debug_name = "QuerySettlementsRequest";
    static constexpr auto fields() {
        using R = QuerySettlementsRequest;
        return std::tuple{field("_oxtp", &R::_oxtp, "_oxtp"), field("asac", &R::asac, "asac"),
                          field("peri", &R::peri, "peri")};
    }
};

struct MaintenanceNew {
    std::string mode;
    std::string txcp;
    std::string asac;
    std::string ptid;

    static constexpr std::string_view debug_name = "MaintenanceNew";
    static constexpr auto fields() {
        using R = MaintenanceNew;
        return std::tuple{field("mode", &R::mode, "mode"), field("txcp", &R::txcp, "txcp"),
                          field("asac", &R::asac, "asac"), field("ptid", &R::ptid, "ptid")};
    }
};

struct MarginLoanQuota {
    std::string lino;
    std::string symb;
    std::string _mref;

    static constexpr std::string_view debug_name = "MarginLoanQuota";
    static constexpr auto fields() {
        using R = MarginLoanQuota;
        return std::tuple{field("lino", &R::lino, "lino"), field("symb", &R::symb, "symb"),
                          field("_mref", &R::_mref, "_mref")};
    }
};

struct OrderResultRequest {
    std::string date;
    std::optional<std::string> date1;
    std::optional<std::string> txse;
    std::optional<std::string> symbol;
    std::optional<std::string> verb;
    std::optional<MarketType> market_type;
    std::int32_t _zero = 0;

    static constexpr std::string_view debug_name = "OrderResultRequest";
    static constexpr auto fields() {
        using R = OrderResultRequest;
        return std::tuple{field("date", &R::date, "date"),     field("date1", &R::date1, "date1"),
                          field("txse", &R::txse, "txse"),     field("symbol", &R::symbol, "symb"),
                          field("verb", &R::verb, "_verb"),    field("market_type", &R::market_type, "lino"),
                          field("_zero", &R::_zero, "_zero")};
    }
};

struct OrderHistoryRequest {
    std::string date;
    std::optional<std::string> date1;
    std::int32_t verb = 0;
    std::int32_t _zero = 0;

    static constexpr std::string_view debug_name = "OrderHistoryRequest";
    static constexpr auto fields() {
        using R = OrderHistoryRequest;
        return std::tuple{field("date", &R::date, "date"), field("date1", &R::date1, "date1"),
                          field("verb", &R::verb, "_verb"), field("_zero", &R::_zero, "_zero")};
    }
};

struct DealtHistoryRequest {
    std::string date;
    std::optional<std::string> date1;
    std::int32_t _zero = 0;

    static constexpr std::string_view debug_name = "DealtHistoryRequest";
    static constexpr auto fields() {
        using R = DealtHistoryRequest;
        return std::tuple{field("date", &R::date, "date"), field("date1", &R::date1, "date1"),
                          field("_zero", &R::_zero, "_zero")};
    }
};

struct BatchOrderListRequest {
    FunctionType oxtp = FunctionType::BatchOrderList;
    std::string date;

    static constexpr std::string_view debug_name = "BatchOrderListRequest";
    static constexpr auto fields() {
        using R = BatchOrderListRequest;
        return std::tuple{field("oxtp", &R::oxtp, "_oxtp"), field("date", &R::date, "date")};
    }
};

struct BatchOrderDetailRequest {
    FunctionType oxtp = FunctionType::BatchOrderDetail;
    std::string date;
    std::string batch_seq_no;

    static constexpr std::string_view debug_name = "BatchOrderDetailRequest";
    static constexpr auto fields() {
        using R = BatchOrderDetailRequest;
        return std::tuple{field("oxtp", &R::oxtp, "_oxtp"), field("date", &R::date, "date"),
                          field("batch_seq_no", &R::batch_seq_no, "txse")};
    }
};

// Batch order changes: one list of entries in the user's order; each entry's
// keys carry its position from 1 ("txse1", "txse2", ...).
struct BatchPlaceOrderRequest {
    std::vector<StockOrder> orders;
};

// Batch cancellation. Only the sequence number of each order result reaches
// the wire, so the operation fills this with the results' `seq_no` texts.
struct BatchCancelOrderRequest {
    std::vector<std::string> seq_nos;
};

struct BatchModifyQuantityRequest {
    std::vector<ModifyQuantity> entries;
};

struct BatchModifyPriceRequest {
    std::vector<ModifyPrice> entries;
};

// Body writers of the batch records. Only the modify-price batch can refuse:
// an entry with neither a new price nor a new price type.
void write_fields(const BatchPlaceOrderRequest& record, nlohmann::json& body);
void write_fields(const BatchCancelOrderRequest& record, nlohmann::json& body);
void write_fields(const BatchModifyQuantityRequest& record, nlohmann::json& body);
Result<void> write_fields(const BatchModifyPriceRequest& record, nlohmann::json& body);

// Diagnostic texts of the batch records: "Name([entry, ...])".
std::string debug_text(const BatchPlaceOrderRequest& record);
std::string debug_text(const BatchCancelOrderRequest& record);
std::string debug_text(const BatchModifyQuantityRequest& record);
std::string debug_text(const BatchModifyPriceRequest& record);

// The text of the batch modify-price refusal.
inline constexpr std::string_view kModifyPriceNeedsNewPrice = "modify price must use new_price";

}  // namespace sdk_core::kestal::models
