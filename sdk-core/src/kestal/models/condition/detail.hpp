// One conditional or trailing-profit order as the conditional-order service
// lists it. The values stay the service's texts: no date, price or count is
// parsed, and neither count is compared with its list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestal/models/condition/parent_child.hpp"
#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

struct ConditionDetail {
    std::string guid;
    std::string batch_no;
    std::string order_level;
    std::string last_time;
    std::optional<std::string> condition_type;
    std::optional<std::string> parent_guid;
    std::string symbol;
    std::string order_amount;
    std::string child_batch_no;
    std::string account;
    std::string condition_content;
    std::string action;
    std::string condition_buy_sell;
    std::string condition_symbol;
    std::string condition_price;
    std::string condition_volume;
    std::string condition_filled_volume;
    std::string create_time;
    std::string start_date;
    std::string status;
    std::optional<std::string> error_message;
    std::string detail_records_count;
    std::vector<ParentChildRecord> detail_records;
    std::string TPSLCount;
    std::vector<ParentChildRecord> TPSLRecord;

    // A JSON object by key, a JSON array by position.
    static Decoded<ConditionDetail> from_value(Json value);
    // A JSON array of such records, in order; the first bad one fails all.
    static Decoded<std::vector<ConditionDetail>> list_from_value(Json value);

    bool operator==(const ConditionDetail&) const = default;
};

constexpr auto fields(type_tag<ConditionDetail>) {
    using R = ConditionDetail;
    return record<R>("ConditionDetail", field("guid", &R::guid), KV_FIELD("batchNo", batch_no),
                     KV_FIELD("sOrderLevel", order_level), KV_FIELD("statusTime", last_time),
                     KV_FIELD("orderkindNoName", condition_type), KV_FIELD("parentGUID", parent_guid),
                     KV_FIELD("ticketID", symbol), KV_FIELD("amount", order_amount),
                     KV_FIELD("childBatchNo", child_batch_no), KV_FIELD("acno", account),
                     KV_FIELD("contentConvert", condition_content), KV_FIELD("notifyConvert", action),
                     KV_FIELD("buySellConvert", condition_buy_sell), KV_FIELD("productConvert", condition_symbol),
                     KV_FIELD("priceConvert", condition_price), KV_FIELD("stockNosConvert", condition_volume),
                     KV_FIELD("matchNosConvert", condition_filled_volume), KV_FIELD("subscribeTime", create_time),
                     KV_FIELD("stDate", start_date), KV_FIELD("statusCodeConvert", status),
                     KV_FIELD("statusErrorConvert", error_message),
                     KV_FIELD("detailRecordsCount", detail_records_count),
                     KV_FIELD("detailRecords", detail_records), KV_FIELD("parentChildRecordsCount", TPSLCount),
                     KV_FIELD("parentChildRecords", TPSLRecord))
        .shown(text_form::OptionalStyle::Bare);
}

}  // namespace sdk_core::kestal::models
