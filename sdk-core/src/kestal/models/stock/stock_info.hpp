// Records of the stock queries: one batch of the day (`BatchResult`), and the
// quotas of one stock (`MarginShortQuota`, `DayTradeStockInfo`), each the
// same record on the wire and in Python.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/record.hpp"
#include "kestal/models/utils.hpp"

namespace sdk_core::kestal::models {

// One batch of orders sent today.
struct BatchResult {
    std::int32_t function_type = 0;
    std::string date;
    std::string branch_no;
    std::string account;
    std::string batch_seq_no;

    bool operator==(const BatchResult&) const = default;
};

constexpr auto fields(type_tag<BatchResult>) {
    using R = BatchResult;
    return record<R>("BatchResult", KV_FIELD("_oxtp", function_type), KV_FIELD("date", date),
                     KV_FIELD("comp", branch_no, utils::deserialize_number_as_string).documented("帳號"),
                     KV_FIELD("sett", account).documented("帳號"), KV_FIELD("txse", batch_seq_no))
        .shown(text_form::OptionalStyle::Wrapped);
}

// The short-sale and margin-loan quotas of one stock (gauge entries of kind 3).
struct MarginShortQuota {
    std::optional<std::string> stock_no;
    std::string date;
    std::optional<std::int64_t> shortsell_orig_quota;
    std::optional<std::int64_t> shortsell_tradable_quota;
    std::optional<std::int64_t> margin_orig_quota;
    std::optional<std::int64_t> margin_tradable_quota;
    std::optional<std::int32_t> margin_ratio;
    std::optional<std::int32_t> short_ratio;

    // The first kind-3 entry of the reply's gauge list.
    static Result<MarginShortQuota> from_reply(const Json& reply);

    bool operator==(const MarginShortQuota&) const = default;
};

constexpr auto fields(type_tag<MarginShortQuota>) {
    using R = MarginShortQuota;
    return record<R>("MarginShortQuota", KV_FIELD("symb", stock_no), KV_FIELD("ggdd", date),
                     KV_FIELD("ggso", shortsell_orig_quota), KV_FIELD("ggsr", shortsell_tradable_quota),
                     KV_FIELD("gglo", margin_orig_quota), KV_FIELD("gglr", margin_tradable_quota),
                     KV_FIELD("gglx", margin_ratio), KV_FIELD("ggsx", short_ratio))
        .shown(text_form::OptionalStyle::Wrapped);
}

// The day-trade quotas, pre-collection figures and status of one stock (the
// gauge entries of every other kind).
struct DayTradeStockInfo {
    std::optional<std::string> stock_no;
    std::string date;
    std::optional<std::int64_t> daytrade_orig_quota;
    std::optional<std::int64_t> daytrade_tradable_quota;
    std::optional<std::int64_t> precollect_single;
    std::optional<std::int64_t> precollect_accumulate;
    std::optional<std::int32_t> status;

    // The first entry of the reply's gauge list that is not of kind 3, with
    // the figures it lacks taken from the second such entry.
    static Result<DayTradeStockInfo> from_reply(const Json& reply);

    bool operator==(const DayTradeStockInfo&) const = default;
};

constexpr auto fields(type_tag<DayTradeStockInfo>) {
    using R = DayTradeStockInfo;
    return record<R>("DayTradeStockInfo", KV_FIELD("symb", stock_no), KV_FIELD("ggdd", date),
                     KV_FIELD("ggso", daytrade_orig_quota), KV_FIELD("ggsr", daytrade_tradable_quota),
                     KV_FIELD("gglo", precollect_single), KV_FIELD("gglr", precollect_accumulate),
                     KV_FIELD("ggif", status))
        .shown(text_form::OptionalStyle::Wrapped);
}

}  // namespace sdk_core::kestal::models
