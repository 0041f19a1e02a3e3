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

#include "foundation/error.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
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
KV_VALUE_READER(de_rounded_i64, std::optional<std::int64_t>);

// The detail holder of an order never fails the order: whatever does not
// read as a holder gives none.
struct de_lenient_details_reader {
    Decoded<std::optional<Wrapper>> operator()(Json&& value) const;
    Decoded<std::optional<Wrapper>> operator()(const JsonView& value) const;
    constexpr de_lenient_details_reader operator&() const { return *this; }
};
inline constexpr de_lenient_details_reader de_lenient_details{};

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
    static Decoded<OrderResult> deserialize(const JsonView& value);
    // A JSON array of orders, in array order; the first bad one fails all.
    static Decoded<std::vector<OrderResult>> list_from_value(Json value);
    static Decoded<std::vector<OrderResult>> list_from_value(const JsonView& value);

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
Result<OrderResult> order_result_from_reply(const JsonView& reply);
// The orders at "/XBFTXORDS/XBFTXORDS" of a checked reply, likewise.
Result<std::vector<OrderResult>> order_results_from_reply(const Json& reply);
Result<std::vector<OrderResult>> order_results_from_reply(const JsonView& reply);

}  // namespace order_result

// The user faces: their text forms and Python attributes.
constexpr auto fields(type_tag<OrderDetail>) {
    using R = OrderDetail;
    return record<R>("OrderDetail",
                     KV_FACE(function_type), KV_FACE(modified_time), KV_FACE(before_qty), KV_FACE(after_qty),
                     KV_FACE(before_price), KV_FACE(after_price), KV_FACE(filled_money))
        .shown(text_form::OptionalStyle::Wrapped);
}

constexpr auto fields(type_tag<OrderResult>) {
    using R = OrderResult;
    return record<R>("OrderResult",
                     KV_FACE(function_type).writable(),
                     KV_FACE(date).documented("日期 v").writable(),
                     KV_FACE(seq_no).writable(),
                     KV_FACE(branch_no).documented("帳號").writable(),
                     KV_FACE(account).documented("帳號").writable(),
                     KV_FACE(order_no).documented("委託書號 v").writable(),
                     KV_FACE(asset_type).documented("資產類別").writable(),
                     KV_FACE(market).documented("市場 v").writable(),
                     KV_FACE(market_type).documented("市場").writable(),
                     KV_FACE(stock_no).documented("商品代碼 v").writable(),
                     KV_FACE(buy_sell).documented("買賣別  v").writable(),
                     KV_FACE(price_type).writable(),
                     KV_FACE(price).documented("價格 v").writable(),
                     KV_FACE(quantity).writable(),
                     KV_FACE(time_in_force).documented("條件別 v").writable(),
                     KV_FACE(order_type).documented("交易別").writable(),
                     KV_FACE(is_pre_order).documented("是否預約單").writable(),
                     KV_FACE(status).documented("狀態").writable(),
                     KV_FACE(after_price_type).documented("異動後委託價格別").writable(),
                     KV_FACE(after_price).documented("有效價格").writable(),
                     KV_FACE(unit).documented("交易單位").writable(),
                     KV_FACE(after_qty).documented("有效股數").writable(),
                     KV_FACE(filled_qty).documented("成交股/口數 v").writable(),
                     KV_FACE(filled_money).documented("成交價金").writable(),
                     KV_FACE(before_qty).documented("原始有效股數").writable(),
                     KV_FACE(before_price).documented("原始有效價格").writable(),
                     KV_FACE(user_def).writable(),
                     KV_FACE(last_time).documented("異動時間").writable(),
                     KV_FACE(details).writable(),
                     KV_FACE(error_message).writable())
        .shown(text_form::OptionalStyle::Wrapped);
}

}  // namespace sdk_core::kestal::models

