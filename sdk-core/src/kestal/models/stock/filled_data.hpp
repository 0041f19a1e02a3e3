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
    static Decoded<FilledData> from_value(const JsonView& value);
    static Decoded<std::vector<FilledData>> list_from_value(Json value);

    bool operator==(const FilledData&) const = default;
};

constexpr auto fields(type_tag<FilledData>) {
    using R = FilledData;
    return record<R>("FilledData", field("date", &R::date),
                     KV_FIELD("comp", branch_no, utils::deserialize_number_as_string), KV_FIELD("sett", account),
                     KV_FIELD("comm", order_no), KV_FIELD("symb", stock_no),
                     KV_FIELD("losh", buy_sell, utils::deserialize_bs_action),
                     KV_FIELD("txtr", order_type, utils::deserialize_order_type), KV_FIELD("txse", seq_no),
                     KV_FIELD("fxse", filled_no), KV_FIELD("agpr", filled_avg_price), KV_FIELD("agsh", filled_qty),
                     KV_FIELD("fxpr", filled_price), KV_FIELD("fxtm", filled_time), KV_FIELD("clor", user_def))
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
