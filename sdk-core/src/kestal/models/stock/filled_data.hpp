// Stock fills: one fill (`FilledData`, the same record on the wire and in
// Python) and the reply block of the fill history (`FilledResponse`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

// One execution of a stock order.
struct FilledData {
    std::string date;
    std::string branch_no;
    std::string account;
    std::string order_no;
    std::string stock_no;
    BSAction buy_sell = BSAction::Buy;
    OrderType order_type = OrderType::Stock;
    std::optional<std::string> seq_no;
    std::string filled_no;
    double filled_avg_price = 0;
    std::int32_t filled_qty = 0;
    double filled_price = 0;
    std::string filled_time;
    std::optional<std::string> user_def;

    static Decoded<FilledData> from_value(Json value);
    static Decoded<std::vector<FilledData>> list_from_value(Json value);

    bool operator==(const FilledData&) const = default;
};

constexpr auto fields(type_tag<FilledData>) {
    using R = FilledData;
    return record<R>("FilledData",                                                                //
                     field("date", &R::date),                                                     //
                     field("comp", &R::branch_no, utils::deserialize_number_as_string).named("branch_no"),
                     field("sett", &R::account).named("account"),                                 //
                     field("comm", &R::order_no).named("order_no"),                               //
                     field("symb", &R::stock_no).named("stock_no"),                               //
                     field("losh", &R::buy_sell, utils::deserialize_bs_action).named("buy_sell"), //
                     field("txtr", &R::order_type, utils::deserialize_order_type).named("order_type"),
                     field("txse", &R::seq_no).named("seq_no"),                                   //
                     field("fxse", &R::filled_no).named("filled_no"),                             //
                     field("agpr", &R::filled_avg_price).named("filled_avg_price"),               //
                     field("agsh", &R::filled_qty).named("filled_qty"),                           //
                     field("fxpr", &R::filled_price).named("filled_price"),                       //
                     field("fxtm", &R::filled_time).named("filled_time"),                         //
                     field("clor", &R::user_def).named("user_def"))
        .shown(text_form::OptionalStyle::Wrapped);
}

// The reply block of the fill history; the fills sit at "/XBFTXFILS" inside
// its one value.
struct FilledResponse {
    std::optional<Json> XBFTXFILS;

    static Decoded<FilledResponse> from_value(Json value);
    bool operator==(const FilledResponse&) const = default;
};

constexpr auto fields(type_tag<FilledResponse>) {
    return record<FilledResponse>("FilledResponse", field("XBFTXFILS", &FilledResponse::XBFTXFILS));
}

}  // namespace sdk_core::kestal::models
