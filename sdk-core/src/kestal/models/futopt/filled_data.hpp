// One futures/options fill, as a pushed fill notice carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/text_form.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

struct FutOptFilledData {
    std::string date;
    std::string branch_no;
    std::string account;
    std::string order_no;
    std::string symbol;
    BSAction buy_sell = BSAction::Buy;
    FutOptOrderType order_type = FutOptOrderType::New;
    std::optional<std::string> seq_no;
    std::optional<std::string> user_def;
    std::string filled_no;
    double filled_avg_price = 0;
    std::int32_t filled_lot = 0;
    double filled_price = 0;
    std::string filled_time;
    std::optional<std::string> expiry_date;
    std::optional<double> strike_price;
    std::optional<CallPut> call_put;
    std::optional<std::string> symbol_leg2;
    std::optional<std::string> expiry_date_leg2;
    std::optional<double> strike_price_leg2;
    std::optional<CallPut> call_put_leg2;
    std::optional<BSAction> buy_sell_leg2;

    static Decoded<FutOptFilledData> from_value(Json value);

    bool operator==(const FutOptFilledData&) const = default;
};

constexpr auto fields(type_tag<FutOptFilledData>) {
    using R = FutOptFilledData;
    namespace u = utils;
    return record<R>(
        "FutOptFilledData",                                                                        //
        field("date", &R::date),                                                                   //
        field("comp", &R::branch_no, u::deserialize_number_as_string).named("branch_no"),          //
        field("sett", &R::account).named("account"),                                               //
        field("comm", &R::order_no).named("order_no"),                                             //
        field("symb", &R::symbol).named("symbol"),                                                 //
        field("losh", &R::buy_sell, u::deserialize_bs_action).named("buy_sell"),                   //
        field("txtr", &R::order_type, u::deserialize_futopt_order_type).named("order_type"),       //
        field("txse", &R::seq_no).named("seq_no"),                                                 //
        field("clor", &R::user_def).named("user_def"),                                             //
        field("fxse", &R::filled_no).named("filled_no"),                                           //
        field("agpr", &R::filled_avg_price).named("filled_avg_price"),                             //
        field("agsh", &R::filled_lot).named("filled_lot"),                                         //
        field("fxpr", &R::filled_price).named("filled_price"),                                     //
        field("fxtm", &R::filled_time).named("filled_time"),                                       //
        field("exdt", &R::expiry_date, u::deserialize_opt_integer_as_string).named("expiry_date"), //
        field("stpr", &R::strike_price, u::deserialize_opt_tenths).named("strike_price"),          //
        field("capu", &R::call_put, u::deserialize_opt_call_put).named("call_put"),                //
        field("sesy", &R::symbol_leg2).named("symbol_leg2"),                                       //
        field("seed", &R::expiry_date_leg2, u::deserialize_opt_integer_as_string).named("expiry_date_leg2"),
        field("sesp", &R::strike_price_leg2, u::deserialize_opt_tenths).named("strike_price_leg2"), //
        field("secp", &R::call_put_leg2, u::deserialize_opt_call_put).named("call_put_leg2"),       //
        field("sels", &R::buy_sell_leg2, u::deserialize_opt_bs_action).named("buy_sell_leg2"));
}

}  // namespace sdk_core::kestal::models

namespace sdk_core::kestal::models::text_form {

template <> struct TextForm<FutOptFilledData> {
    static constexpr std::string_view name = "FutOptFilledData";
    static constexpr OptionalStyle optional_style = OptionalStyle::Wrapped;
    template <class V> static void fields(const FutOptFilledData& r, V&& field) {
        field("date", r.date);
        field("branch_no", r.branch_no);
        field("account", r.account);
        field("order_no", r.order_no);
        field("symbol", r.symbol);
        field("buy_sell", r.buy_sell);
        field("order_type", r.order_type);
        field("seq_no", r.seq_no);
        field("user_def", r.user_def);
        field("filled_no", r.filled_no);
        field("filled_avg_price", r.filled_avg_price);
        field("filled_lot", r.filled_lot);
        field("filled_price", r.filled_price);
        field("filled_time", r.filled_time);
        field("expiry_date", r.expiry_date);
        field("strike_price", r.strike_price);
        field("call_put", r.call_put);
        field("symbol_leg2", r.symbol_leg2);
        field("expiry_date_leg2", r.expiry_date_leg2);
        field("strike_price_leg2", r.strike_price_leg2);
        field("call_put_leg2", r.call_put_leg2);
        field("buy_sell_leg2", r.buy_sell_leg2);
    }
};

}  // namespace sdk_core::kestal::models::text_form
