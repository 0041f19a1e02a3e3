// One futures/options fill, as a pushed fill notice carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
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
        field("sels", &R::buy_sell_leg2, u::deserialize_opt_bs_action).named("buy_sell_leg2"))
        .shown(text_form::OptionalStyle::Wrapped);
}

}  // namespace sdk_core::kestal::models
