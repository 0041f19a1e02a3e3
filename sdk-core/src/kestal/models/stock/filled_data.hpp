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
#include "kestal/models/text_form.hpp"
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
                     field("clor", &R::user_def).named("user_def"));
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

namespace sdk_core::kestal::models::text_form {

template <> struct TextForm<FilledData> {
    static constexpr std::string_view name = "FilledData";
    static constexpr OptionalStyle optional_style = OptionalStyle::Wrapped;
    template <class V> static void fields(const FilledData& r, V&& field) {
        field("date", r.date);
        field("branch_no", r.branch_no);
        field("account", r.account);
        field("order_no", r.order_no);
        field("stock_no", r.stock_no);
        field("buy_sell", r.buy_sell);
        field("order_type", r.order_type);
        field("seq_no", r.seq_no);
        field("filled_no", r.filled_no);
        field("filled_avg_price", r.filled_avg_price);
        field("filled_qty", r.filled_qty);
        field("filled_price", r.filled_price);
        field("filled_time", r.filled_time);
        field("user_def", r.user_def);
    }
};

}  // namespace sdk_core::kestal::models::text_form
