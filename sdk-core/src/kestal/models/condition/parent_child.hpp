// One subordinate record of a conditional order as the conditional-order
// service lists it: a detail record, or a take-profit/stop-loss leg. Every
// value is the service's display text, kept as it arrives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

struct ParentChildRecord {
    std::optional<std::string> guid;
    std::string account;
    std::string condition_content;
    std::string action;
    std::string condition_buy_sell;
    std::string condition_symbol;
    std::string condition_price;
    std::string condition_volume;
    std::string condition_filled_volume;
    std::string start_date;
    std::string status;
    std::string error_message;

    // A JSON object by key, a JSON array by position.
    static Decoded<ParentChildRecord> from_value(Json value);
    // A JSON array of such records, in order; the first bad one fails all.
    static Decoded<std::vector<ParentChildRecord>> list_from_value(Json value);

    bool operator==(const ParentChildRecord&) const = default;
};

// Unlike the like-named fields of ConditionDetail, "guid" may be missing here
// and "statusErrorConvert" must be present.
constexpr auto fields(type_tag<ParentChildRecord>) {
    using R = ParentChildRecord;
    return record<R>("ParentChildRecord", field("guid", &R::guid), KV_FIELD("acno", account),
                     KV_FIELD("contentConvert", condition_content), KV_FIELD("notifyConvert", action),
                     KV_FIELD("buySellConvert", condition_buy_sell), KV_FIELD("productConvert", condition_symbol),
                     KV_FIELD("priceConvert", condition_price), KV_FIELD("stockNosConvert", condition_volume),
                     KV_FIELD("matchNosConvert", condition_filled_volume), KV_FIELD("stDate", start_date),
                     KV_FIELD("statusCodeConvert", status), KV_FIELD("statusErrorConvert", error_message))
        .shown(text_form::OptionalStyle::Bare);
}

}  // namespace sdk_core::kestal::models
