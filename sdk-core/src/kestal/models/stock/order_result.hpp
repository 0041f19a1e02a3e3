// Stock orders as the server reports them (`OrderResultHidden`, with its
// modification steps `OrderDetailHidden`) and as Python sees them
// (`OrderResult`, `OrderDetail`). The same reader serves the replies of the
// order operations, the order queries and the pushed order notices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestal/error.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/text_form.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

// One modification step of an order, as the server sends it.
struct OrderDetailHidden {
    std::optional<std::int32_t> tttp;  // function type of the step
    std::string tttm;                  // time of the step
    std::optional<std::int64_t> ttov;  // quantity before
    std::optional<std::int64_t> ttva;  // quantity after
    std::optional<double> ttor;        // price before (an amount for type 50)
    std::optional<double> ttra;        // price after (an amount for type 50)

    static Decoded<OrderDetailHidden> from_value(Json value);
    static Decoded<std::vector<OrderDetailHidden>> list_from_value(Json value);

    bool operator==(const OrderDetailHidden&) const = default;
};

constexpr auto fields(type_tag<OrderDetailHidden>) {
    using R = OrderDetailHidden;
    return record<R>("OrderDetailHidden",                           //
                     field("tttp", &R::tttp), field("tttm", &R::tttm), //
                     field("ttov", &R::ttov), field("ttva", &R::ttva), //
                     field("ttor", &R::ttor), field("ttra", &R::ttra));
}

namespace order_result {

// The holder of an order's detail list: "XBFTXSTTS": {"XBFTXSTTS": [...]}.
struct Wrapper {
    std::optional<std::vector<OrderDetailHidden>> XBFTXSTTS;

    static Decoded<Wrapper> from_value(Json value);
    bool operator==(const Wrapper&) const = default;
};

constexpr auto fields(type_tag<Wrapper>) { return record<Wrapper>("Wrapper", field("XBFTXSTTS", &Wrapper::XBFTXSTTS)); }

// Null is absent; any number is rounded to the nearest integer, halves away
// from zero, saturating at the limits of a signed 64-bit integer.
Decoded<std::optional<std::int64_t>> de_rounded_i64(const Json& value);

// The detail holder of an order never fails the order: whatever does not
// read as a holder gives none.
Decoded<std::optional<Wrapper>> de_lenient_details(Json&& value);

}  // namespace order_result

// One stock order, as the server sends it.
struct OrderResultHidden {
    std::optional<std::int32_t> oxtp;
    std::int32_t domn = 0;
    std::string date;
    std::int32_t lino = 0;
    std::int32_t sess = 0;
    std::string txse;
    std::string comp;
    std::string sett;
    std::optional<std::string> comm;
    std::optional<std::int32_t> asty;
    std::optional<std::string> mark;
    std::optional<std::string> symb;
    std::optional<BSAction> losh;
    std::optional<PriceType> txpt;
    std::optional<double> txpr;
    std::optional<std::int64_t> txsh;
    std::optional<TimeInForce> txcn;
    std::optional<std::int32_t> txst;
    std::optional<std::int32_t> ttst;
    std::optional<OrderType> txtr;
    std::optional<PriceType> ttpt;
    std::optional<double> txvp;
    std::optional<std::int32_t> txun;
    std::optional<std::int32_t> txvs;
    std::optional<std::int32_t> txex;
    std::optional<std::int64_t> txem;
    std::optional<std::int32_t> ttov;
    std::optional<double> ttor;
    std::optional<std::string> clor;
    std::optional<std::string> tttm;
    std::optional<std::string> txtm;
    std::optional<std::string> ttec;
    std::optional<std::string> txec;
    std::optional<order_result::Wrapper> XBFTXSTTS;

    static Decoded<OrderResultHidden> from_value(Json value);

    bool operator==(const OrderResultHidden&) const = default;
};

constexpr auto fields(type_tag<OrderResultHidden>) {
    using R = OrderResultHidden;
    return record<R>(
        "OrderResultHidden",                                                                  //
        field("_oxtp", &R::oxtp), field("domn", &R::domn), field("date", &R::date),           //
        field("lino", &R::lino), field("sess", &R::sess), field("txse", &R::txse),            //
        field("comp", &R::comp, utils::deserialize_number_as_string), field("sett", &R::sett), //
        field("comm", &R::comm), field("asty", &R::asty), field("mark", &R::mark),            //
        field("symb", &R::symb),                                                              //
        field("losh", &R::losh, utils::deserialize_opt_bs_action).defaulted_when_short(),     //
        field("txpt", &R::txpt, utils::deserialize_opt_price_type).defaulted_when_short(),    //
        field("txpr", &R::txpr), field("txsh", &R::txsh),                                     //
        field("txcn", &R::txcn, utils::deserialize_opt_time_in_force).defaulted_when_short(), //
        field("txst", &R::txst), field("ttst", &R::ttst),                                     //
        field("txtr", &R::txtr, utils::deserialize_opt_order_type).defaulted_when_short(),    //
        field("ttpt", &R::ttpt, utils::deserialize_opt_price_type).defaulted_when_short(),    //
        field("txvp", &R::txvp), field("txun", &R::txun), field("txvs", &R::txvs),            //
        field("txex", &R::txex),                                                              //
        field("txem", &R::txem, order_result::de_rounded_i64).defaulted_when_short(),         //
        field("ttov", &R::ttov), field("ttor", &R::ttor), field("clor", &R::clor),            //
        field("tttm", &R::tttm), field("txtm", &R::txtm), field("ttec", &R::ttec),            //
        field("txec", &R::txec),                                                              //
        field("XBFTXSTTS", &R::XBFTXSTTS, order_result::de_lenient_details).defaulted_when_short());
}

// One modification step as Python sees it.
struct OrderDetail {
    std::optional<std::int32_t> function_type;
    std::string modified_time;
    std::optional<std::int64_t> before_qty;
    std::optional<std::int64_t> after_qty;
    std::optional<double> before_price;
    std::optional<double> after_price;
    std::optional<double> filled_money;

    // For a fill step (type 50) the wire prices are amounts: the prices are
    // the amounts per unit and the after amount is the filled money.
    static OrderDetail from_hidden(OrderDetailHidden hidden);

    bool operator==(const OrderDetail&) const = default;
};

// One stock order as Python sees it.
struct OrderResult {
    std::optional<std::int32_t> function_type;
    std::string date;
    std::string seq_no;
    std::string branch_no;
    std::string account;
    std::optional<std::string> order_no;
    std::optional<std::int32_t> asset_type;
    std::optional<std::string> market;
    MarketType market_type = MarketType::Common;
    std::optional<std::string> stock_no;
    std::optional<BSAction> buy_sell;
    std::optional<PriceType> price_type;
    std::optional<double> price;
    std::optional<std::int64_t> quantity;
    std::optional<TimeInForce> time_in_force;
    std::optional<OrderType> order_type;
    bool is_pre_order = false;
    std::optional<std::int32_t> status;
    std::optional<PriceType> after_price_type;
    std::optional<double> after_price;
    std::optional<std::int32_t> unit;
    std::optional<std::int32_t> after_qty;
    std::optional<std::int32_t> filled_qty;
    std::optional<std::int64_t> filled_money;
    std::optional<std::int32_t> before_qty;
    std::optional<double> before_price;
    std::optional<std::string> user_def;
    std::string last_time;
    std::optional<std::vector<OrderDetail>> details;
    std::optional<std::string> error_message;

    // Never fails: an odd market combination gives UnSupported or UnDefined
    // with an Info line.
    static OrderResult from_hidden(OrderResultHidden hidden);
    // Reads the wire record (object or array form) and converts it.
    static Decoded<OrderResult> deserialize(Json value);
    // A JSON array of orders, in array order; the first bad one fails all.
    static Decoded<std::vector<OrderResult>> list_from_value(Json value);

    bool operator==(const OrderResult&) const = default;
};

namespace order_result {

// The market type of a stock order from its "domn", "lino", "sess" and
// "mark"; logs the odd combinations.
MarketType market_type_of(std::int32_t domn, std::int32_t lino, std::int32_t sess,
                          const std::optional<std::string>& mark);

// The order at "/XBFTXORD" of a checked reply; EmptyTargetResponseError when
// there is none, ResponseParseError when it does not read.
Result<OrderResult> order_result_from_reply(const Json& reply);
// The orders at "/XBFTXORDS/XBFTXORDS" of a checked reply, likewise.
Result<std::vector<OrderResult>> order_results_from_reply(const Json& reply);

}  // namespace order_result
}  // namespace sdk_core::kestal::models

namespace sdk_core::kestal::models::text_form {

template <> struct TextForm<OrderDetail> {
    static constexpr std::string_view name = "OrderDetail";
    static constexpr OptionalStyle optional_style = OptionalStyle::Wrapped;
    template <class V> static void fields(const OrderDetail& r, V&& field) {
        field("function_type", r.function_type);
        field("modified_time", r.modified_time);
        field("before_qty", r.before_qty);
        field("after_qty", r.after_qty);
        field("before_price", r.before_price);
        field("after_price", r.after_price);
        field("filled_money", r.filled_money);
    }
};

template <> struct TextForm<OrderResult> {
    static constexpr std::string_view name = "OrderResult";
    static constexpr OptionalStyle optional_style = OptionalStyle::Wrapped;
    template <class V> static void fields(const OrderResult& r, V&& field) {
        field("function_type", r.function_type);
        field("date", r.date);
        field("seq_no", r.seq_no);
        field("branch_no", r.branch_no);
        field("account", r.account);
        field("order_no", r.order_no);
        field("asset_type", r.asset_type);
        field("market", r.market);
        field("market_type", r.market_type);
        field("stock_no", r.stock_no);
        field("buy_sell", r.buy_sell);
        field("price_type", r.price_type);
        field("price", r.price);
        field("quantity", r.quantity);
        field("time_in_force", r.time_in_force);
        field("order_type", r.order_type);
        field("is_pre_order", r.is_pre_order);
        field("status", r.status);
        field("after_price_type", r.after_price_type);
        field("after_price", r.after_price);
        field("unit", r.unit);
        field("after_qty", r.after_qty);
        field("filled_qty", r.filled_qty);
        field("filled_money", r.filled_money);
        field("before_qty", r.before_qty);
        field("before_price", r.before_price);
        field("user_def", r.user_def);
        field("last_time", r.last_time);
        field("details", r.details);
        field("error_message", r.error_message);
    }
};

}  // namespace sdk_core::kestal::models::text_form
