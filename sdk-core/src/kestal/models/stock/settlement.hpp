// Settlement amounts of a stock account, day by day: the days as the server
// sends them (`SettlementHidden`, its amount records `SettlementValue` in
// their holder `settlement::Wrapper`) and as Python sees them (`Settlement`
// with its computed totals, inside `SettlementData` with the account
// reference `AccountRes`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

// One amount record of a settlement day.
struct SettlementValue {
    std::string setd;
    std::optional<std::int64_t> cror1;     // buy value
    std::optional<std::int64_t> crtx10;    // buy fee
    std::optional<std::int64_t> cror1000;  // buy settlement, as a positive amount
    std::optional<std::int64_t> crtx20;    // buy tax
    std::optional<std::int64_t> dbor1;     // sell value
    std::optional<std::int64_t> crmx10;    // sell fee
    std::optional<std::int64_t> dbor1000;  // sell settlement
    std::optional<std::int64_t> crmx20;    // sell tax
    std::optional<std::string> curr;

    bool operator==(const SettlementValue&) const = default;
};

constexpr auto fields(type_tag<SettlementValue>) {
    using R = SettlementValue;
    return record<R>("SettlementValue", field("setd", &R::setd), field("cror1", &R::cror1),
                     field("crtx10", &R::crtx10), field("cror1000", &R::cror1000), field("crtx20", &R::crtx20),
                     field("dbor1", &R::dbor1), field("crmx10", &R::crmx10), field("dbor1000", &R::dbor1000),
                     field("crmx20", &R::crmx20), field("curr", &R::curr));
}

namespace settlement {

// The holder of a day's amount records: "XBBOPLDRS": {"XBBOPLDRS": [...]}.
struct Wrapper {
    std::optional<std::vector<SettlementValue>> XBBOPLDRS;

    bool operator==(const Wrapper&) const = default;
};

constexpr auto fields(type_tag<Wrapper>) {
    return record<Wrapper>("Wrapper", field("XBBOPLDRS", &Wrapper::XBBOPLDRS));
}

}  // namespace settlement

// One settlement day as the server sends it. A holder or amount record that
// does not read fails the day (and so the query): a day is never shown
// without amounts it was sent.
struct SettlementHidden {
    std::string date;
    std::optional<settlement::Wrapper> XBBOPLDRS;

    bool operator==(const SettlementHidden&) const = default;
};

constexpr auto fields(type_tag<SettlementHidden>) {
    using R = SettlementHidden;
    return record<R>("SettlementHidden", field("date", &R::date),
                     field("XBBOPLDRS", &R::XBBOPLDRS).defaulted_when_short());
}

// One settlement day as Python sees it. Without amounts every value but the
// date is absent; with them the buy settlement is negated and the four
// totals are present, an absent input counting as 0.
struct Settlement {
    std::string date;
    std::optional<std::string> settlement_date;
    std::optional<std::int64_t> buy_value;
    std::optional<std::int64_t> buy_fee;
    std::optional<std::int64_t> buy_settlement;
    std::optional<std::int64_t> buy_tax;
    std::optional<std::int64_t> sell_value;
    std::optional<std::int64_t> sell_fee;
    std::optional<std::int64_t> sell_settlement;
    std::optional<std::int64_t> sell_tax;
    std::optional<std::int64_t> total_bs_value;
    std::optional<std::int64_t> total_fee;
    std::optional<std::int64_t> total_tax;
    std::optional<std::int64_t> total_settlement_amount;
    std::optional<std::string> currency;

    // Uses the first amount record only; a day whose list is empty counts as
    // a day without amounts. A negation or total beyond the signed 64-bit
    // range is ResponseParseError naming the day and the value.
    static Result<Settlement> from_hidden(SettlementHidden hidden);
    // Reads one day (object or array form) and converts it; a day that does
    // not read is ResponseParseError with the reader's text.
    static Result<Settlement> deserialize(Json value);

    bool operator==(const Settlement&) const = default;
};

constexpr auto fields(type_tag<Settlement>) {
    using R = Settlement;
    return record<R>("Settlement", KV_FACE(date), KV_FACE(settlement_date), KV_FACE(buy_value), KV_FACE(buy_fee),
                     KV_FACE(buy_settlement), KV_FACE(buy_tax), KV_FACE(sell_value), KV_FACE(sell_fee),
                     KV_FACE(sell_settlement), KV_FACE(sell_tax), KV_FACE(total_bs_value), KV_FACE(total_fee),
                     KV_FACE(total_tax), KV_FACE(total_settlement_amount), KV_FACE(currency))
        .shown(text_form::OptionalStyle::Bare);
}

// The account a settlement reply names.
struct AccountRes {
    std::string branch_no;
    std::string account;

    bool operator==(const AccountRes&) const = default;
};

constexpr auto fields(type_tag<AccountRes>) {
    using R = AccountRes;
    return record<R>("AccountRes", KV_FACE(branch_no), KV_FACE(account)).shown(text_form::OptionalStyle::Bare);
}

// The reply block of the settlement query.
struct SettlementResponse {
    std::optional<Json> XBBOPACCS;

    static Decoded<SettlementResponse> from_value(Json value);
    bool operator==(const SettlementResponse&) const = default;
};

constexpr auto fields(type_tag<SettlementResponse>) {
    return record<SettlementResponse>("SettlementResponse", field("XBBOPACCS", &SettlementResponse::XBBOPACCS));
}

// The settlement of one account, day by day.
struct SettlementData {
    AccountRes account;
    std::optional<std::vector<Settlement>> details;

    // From the reply's account block: EmptyTargetResponseError when the
    // block, its "ptid", "comp" or day list is absent; ResponseParseError
    // naming the member when one of them is of the wrong kind, and with the
    // reader's text when a day does not read.
    static Result<SettlementData> from_reply(std::optional<Json> block);

    bool operator==(const SettlementData&) const = default;
};

constexpr auto fields(type_tag<SettlementData>) {
    using R = SettlementData;
    return record<R>("SettlementData", KV_FACE(account), KV_FACE(details)).shown(text_form::OptionalStyle::Bare);
}

}  // namespace sdk_core::kestal::models
