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

// Members keep plain names, while fields below maps each one to the notice's four-letter key; the
// members ending in _leg2 describe the second leg and are all optional.
struct FutOptFilledData {
    std::string date;
    std::string branch_no;
    std::string account;
    std::string order_no;
    std::string symbol;
    // The defaults are Buy and New until a notice is read.
    BSAction buy_sell = BSAction::Buy;
    FutOptOrderType order_type = FutOptOrderType::New;
    // seq_no and user_def are plain optional strings read from "txse" and "clor".
    std::optional<std::string> seq_no;
    std::optional<std::string> user_def;
    std::string filled_no;
    double filled_avg_price = 0;
    std::int32_t filled_lot = 0;
    double filled_price = 0;
    std::string filled_time;
    // expiry_date is text but is read with deserialize_opt_integer_as_string, as is
    // expiry_date_leg2.
    std::optional<std::string> expiry_date;
    // strike_price and strike_price_leg2 are read with deserialize_opt_tenths, not as plain
    // numbers.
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
    // branch_no goes through deserialize_number_as_string, buy_sell and order_type through their
    // own utils readers, and expiry, strike, call/put and leg-2 buy/sell through the utils readers
    // for optional values. The other keys use the default reader for the member's type.
    return record<R>(
        "FutOptFilledData", KV_FIELD("date", date), KV_FIELD("comp", branch_no, u::deserialize_number_as_string),
        KV_FIELD("sett", account), KV_FIELD("comm", order_no), KV_FIELD("symb", symbol),
        KV_FIELD("losh", buy_sell, u::deserialize_bs_action),
        KV_FIELD("txtr", order_type, u::deserialize_futopt_order_type), KV_FIELD("txse", seq_no),
        KV_FIELD("clor", user_def), KV_FIELD("fxse", filled_no), KV_FIELD("agpr", filled_avg_price),
        KV_FIELD("agsh", filled_lot), KV_FIELD("fxpr", filled_price), KV_FIELD("fxtm", filled_time),
        // The contract, then the second leg of a two-leg order.
        KV_FIELD("exdt", expiry_date, u::deserialize_opt_integer_as_string).documented("到期日"),
        KV_FIELD("stpr", strike_price, u::deserialize_opt_tenths).documented("履約價"),
        KV_FIELD("capu", call_put, u::deserialize_opt_call_put),
        KV_FIELD("sesy", symbol_leg2).documented("商品代碼2"),
        KV_FIELD("seed", expiry_date_leg2, u::deserialize_opt_integer_as_string).documented("到期月份2"),
        KV_FIELD("sesp", strike_price_leg2, u::deserialize_opt_tenths).documented("履約價2"),
        KV_FIELD("secp", call_put_leg2, u::deserialize_opt_call_put).documented("買賣權2"),
        KV_FIELD("sels", buy_sell_leg2, u::deserialize_opt_bs_action).documented("買賣別2"))
        .shown(text_form::OptionalStyle::Bare);
}

}  // namespace sdk_core::kestal::models
