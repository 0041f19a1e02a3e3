// Request records of stock orders and account queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/request_fields.hpp"

namespace sdk_core::kestal::models {

// One stock order to place.
struct StockOrder {
    // Written under "_oxtp" as its wire code. Being unbatched, an order written as batch entry n
    // produces no "_oxtp{n}" key.
    FunctionType oxtp = FunctionType::NewOrder;
    MarketType market_type = MarketType::Common;
    // Left out of a single order's body when unset. In batch entry n, an unset session is written
    // as "sess{n}": "0" through batch_default.
    std::optional<std::string> sess;
    // A face field: it shows in the diagnostic text and takes part in equality, but it never
    // produces a body key.
    std::optional<std::string> date;
    BSAction buy_sell = BSAction::Buy;
    std::string stock_no;
    PriceType price_type = PriceType::Limit;
    // Unlike the other optionals, null_when_absent makes an unset price write "txpr": null, or
    // "txpr{n}": null in an entry, instead of dropping the key.
    std::optional<std::string> price;
    // Written as a JSON number under "txsh". Zero is not treated as absent, so 0 is written too.
    std::int64_t quantity = 0;
    TimeInForce time_in_force = TimeInForce::ROD;
    OrderType order_type = OrderType::Stock;
    // Written under "clor" only when set; when unset, neither the key nor a null appears.
    std::optional<std::string> user_def;

    bool operator==(const StockOrder&) const = default;
};

// Trace of entry 2 of a batch with price and user_def unset: it writes lino2, sess2 = "0", losh2,
// symb2, txpt2, txpr2 = null, txsh2, txcn2 and txtr2, while _oxtp, date and clor yield nothing.
constexpr auto fields(type_tag<StockOrder>) {
    using R = StockOrder;
    // A batch writes its function type once, and a session for every entry.
    return record<R>("Order",
                     KV_FIELD("_oxtp", oxtp).unbatched(),
                     KV_FIELD("lino", market_type),
                     field("sess", &R::sess).batch_default("0"),
                     KV_FACE(date),
                     KV_FIELD("losh", buy_sell),
                     KV_FIELD("symb", stock_no),
                     KV_FIELD("txpt", price_type),
                     KV_FIELD("txpr", price).null_when_absent(),
                     KV_FIELD("txsh", quantity),
                     KV_FIELD("txcn", time_in_force),
                     KV_FIELD("txtr", order_type),
                     KV_FIELD("clor", user_def));
}

// Cancellation of one order.
struct CancelOrderRequest {
    std::string txse;
    std::string comm;
    std::string date;
    // Defaults to "1". Being a plain text, it is always written, even when set empty.
    std::string asty = "1";
    std::string symb;
    // Defaults to CancelOrder and is written as its wire code under "_oxtp". Unlike StockOrder's,
    // this field is not marked unbatched.
    FunctionType oxtp = FunctionType::CancelOrder;
};

// None of the six fields is optional or face, so a whole body always holds all six keys.
constexpr auto fields(type_tag<CancelOrderRequest>) {
    using R = CancelOrderRequest;
    return record<R>("CancelOrderRequest", field("txse", &R::txse), field("comm", &R::comm), field("date", &R::date),
                     field("asty", &R::asty), field("symb", &R::symb), KV_FIELD("_oxtp", oxtp));
}

// Price change of one order. The operation sets the common part's function
// type, so the record writes no "_oxtp" of its own.
struct ModifyPrice {
    // The only key a batch entry writes to name the order; comm, date, asty and symb are
    // unbatched.
    std::string txse;
    std::string order_no;
    std::string date;
    std::string asty;
    // Face only: shown in the diagnostic text but never written. The wire carries a type change
    // through "ttpt" instead.
    PriceType price_type = PriceType::Limit;
    std::string stock_no;
    // new_price and new_price_type go out as "ttra" and "ttpt" only when set. A single record with
    // both unset writes neither key.
    std::optional<std::string> new_price;
    std::optional<PriceType> new_price_type;

    bool operator==(const ModifyPrice&) const = default;
};

// Example: entry 3 with txse "A1", new_price "10.5" and no new_price_type writes just "txse3":
// "A1" and "ttra3": "10.5".
constexpr auto fields(type_tag<ModifyPrice>) {
    using R = ModifyPrice;
    // A batch entry names the order by its sequence number alone.
    return record<R>("ModifyPrice", field("txse", &R::txse), KV_FIELD("comm", order_no).unbatched(),
                     field("date", &R::date).unbatched(), field("asty", &R::asty).unbatched(), KV_FACE(price_type),
                     KV_FIELD("symb", stock_no).unbatched(), KV_FIELD("ttra", new_price),
                     KV_FIELD("ttpt", new_price_type));
}

// Quantity change of one order.
struct ModifyQuantity {
    std::string txse;
    std::string order_no;
    std::string date;
    std::string asty;
    // Face only, like ModifyPrice's price_type: it never reaches the body.
    MarketType market_type = MarketType::Common;
    std::string stock_no;
    // Always written as a JSON number under "ttva", so a zero quantity is sent as 0.
    std::int64_t new_quantity = 0;

    bool operator==(const ModifyQuantity&) const = default;
};

// As batch entry n this writes only "txse{n}" and "ttva{n}"; the whole-body form adds comm, date,
// asty and symb.
constexpr auto fields(type_tag<ModifyQuantity>) {
    using R = ModifyQuantity;
    // A batch entry names the order by its sequence number alone.
    return record<R>("ModifyQuantity", field("txse", &R::txse), KV_FIELD("comm", order_no).unbatched(),
                     field("date", &R::date).unbatched(), field("asty", &R::asty).unbatched(), KV_FACE(market_type),
                     KV_FIELD("symb", stock_no).unbatched(), KV_FIELD("ttva", new_quantity));
}

struct InventoryRequest {
    std::string lino;
    std::string sess;
    std::string txcp;
};

// Each member writes under a key spelled like itself, and as plain texts all three are always
// present, even when empty.
constexpr auto fields(type_tag<InventoryRequest>) {
    using R = InventoryRequest;
    return record<R>("Inventory", field("lino", &R::lino), field("sess", &R::sess), field("txcp", &R::txcp));
}

struct BankRemainRequest {
    std::string asac;
    std::string txcp;
};

constexpr auto fields(type_tag<BankRemainRequest>) {
    using R = BankRemainRequest;
    return record<R>("BankRemain", field("asac", &R::asac), field("txcp", &R::txcp));
}

struct UnrealizedProfit {
    std::string _oxtp;
    std::string asac;
};

// "_oxtp" here is a caller-supplied text written as given, not an enum wire code as in the order
// records.
constexpr auto fields(type_tag<UnrealizedProfit>) {
    using R = UnrealizedProfit;
    return record<R>("UnrealizedProfit", field("_oxtp", &R::_oxtp), field("asac", &R::asac));
}

struct RealizedProfit {
    std::string _oxtp;
    std::string asac;
    std::string peri;
    std::string date;
    std::string date1;
};

// Member date goes out under "agld" and date1 under "date", so the key "date" carries the second
// date.
constexpr auto fields(type_tag<RealizedProfit>) {
    using R = RealizedProfit;
    return record<R>("RealizedProfit", field("_oxtp", &R::_oxtp), field("asac", &R::asac), field("peri", &R::peri),
                     KV_FIELD("agld", date), KV_FIELD("date", date1));
}

struct QuerySettlementsRequest {
    std::string _oxtp;
    std::string asac;
    std::string peri;
};

constexpr auto fields(type_tag<QuerySettlementsRequest>) {
    using R = QuerySettlementsRequest;
    return record<R>("QuerySettlementsRequest", field("_oxtp", &R::_oxtp), field("asac", &R::asac),
                     field("peri", &R::peri));
}

struct MaintenanceNew {
    std::string mode;
    std::string txcp;
    std::string asac;
    std::string ptid;
};

constexpr auto fields(type_tag<MaintenanceNew>) {
    using R = MaintenanceNew;
    return record<R>("MaintenanceNew", field("mode", &R::mode), field("txcp", &R::txcp), field("asac", &R::asac),
                     field("ptid", &R::ptid));
}

struct MarginLoanQuota {
    std::string lino;
    std::string symb;
    std::string _mref;
};

// Every key, "_mref" included, is a plain text and is always written.
constexpr auto fields(type_tag<MarginLoanQuota>) {
    using R = MarginLoanQuota;
    return record<R>("MarginLoanQuota", field("lino", &R::lino), field("symb", &R::symb), field("_mref", &R::_mref));
}

struct OrderResultRequest {
    std::string date;
    std::optional<std::string> date1;
    std::optional<std::string> txse;
    std::optional<std::string> symbol;
    std::optional<std::string> verb;
    // Written as its wire code under "lino" when set; when unset, the key is left out.
    std::optional<MarketType> market_type;
    // Always written as a JSON number, 0 unless changed.
    std::int32_t _zero = 0;
};

constexpr auto fields(type_tag<OrderResultRequest>) {
    using R = OrderResultRequest;
    // Keys of unset optionals (date1, txse, symb, _verb, lino) are omitted; date and _zero are
    // always present.
    return record<R>("OrderResultRequest", field("date", &R::date), field("date1", &R::date1), field("txse", &R::txse),
                     KV_FIELD("symb", symbol), KV_FIELD("_verb", verb), KV_FIELD("lino", market_type),
                     field("_zero", &R::_zero));
}

struct OrderHistoryRequest {
    std::string date;
    std::optional<std::string> date1;
    // An integer here, so "_verb" is sent as a JSON number, whereas OrderResultRequest sends it as
    // a text.
    std::int32_t verb = 0;
    std::int32_t _zero = 0;
};

constexpr auto fields(type_tag<OrderHistoryRequest>) {
    using R = OrderHistoryRequest;
    return record<R>("OrderHistoryRequest", field("date", &R::date), field("date1", &R::date1),
                     KV_FIELD("_verb", verb), field("_zero", &R::_zero));
}

struct DealtHistoryRequest {
    std::string date;
    std::optional<std::string> date1;
    std::int32_t _zero = 0;
};

constexpr auto fields(type_tag<DealtHistoryRequest>) {
    using R = DealtHistoryRequest;
    // date1 appears only when set; date and _zero always appear.
    return record<R>("DealtHistoryRequest", field("date", &R::date), field("date1", &R::date1),
                     field("_zero", &R::_zero));
}

struct BatchOrderListRequest {
    FunctionType oxtp = FunctionType::BatchOrderList;
    std::string date;
};

constexpr auto fields(type_tag<BatchOrderListRequest>) {
    using R = BatchOrderListRequest;
    return record<R>("BatchOrderListRequest", KV_FIELD("_oxtp", oxtp), field("date", &R::date));
}

struct BatchOrderDetailRequest {
    FunctionType oxtp = FunctionType::BatchOrderDetail;
    std::string date;
    // Written under "txse", the key the order records use for sequence numbers.
    std::string batch_seq_no;
};

constexpr auto fields(type_tag<BatchOrderDetailRequest>) {
    using R = BatchOrderDetailRequest;
    return record<R>("BatchOrderDetailRequest", KV_FIELD("_oxtp", oxtp), field("date", &R::date),
                     KV_FIELD("txse", batch_seq_no));
}

// Batch order changes: one list of entries in the user's order; each entry's
// keys carry its position from 1 ("txse1", "txse2", ...).
struct BatchPlaceOrderRequest {
    // Written as batch entries, each order drops its _oxtp and date keys, and an unset session
    // becomes "0".
    std::vector<StockOrder> orders;
};

// Batch cancellation. Only the sequence number of each order result reaches
// the wire, so the operation fills this with the results' `seq_no` texts.
struct BatchCancelOrderRequest {
    std::vector<std::string> seq_nos;
};

struct BatchModifyQuantityRequest {
    // In batch-entry form, each ModifyQuantity contributes only its txse and ttva keys.
    std::vector<ModifyQuantity> entries;
};

struct BatchModifyPriceRequest {
    // In batch-entry form, each ModifyPrice contributes txse plus whichever of ttra and ttpt are
    // set.
    std::vector<ModifyPrice> entries;
};

// Body writers of the batch records. Only the modify-price batch can refuse:
// an entry with neither a new price nor a new price type.
void write_fields(const BatchPlaceOrderRequest& record, nlohmann::json& body);
// These three return void and have no way to report a failure; only the modify-price writer below
// returns a Result.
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
