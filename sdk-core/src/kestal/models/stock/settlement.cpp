/*
 * Maps the settlement reply into per-account, per-day records. SettlementData::from_reply checks
 * the account block's members, then reads each day with Settlement::deserialize. That function
 * decodes the server shape and hands it to from_hidden, which copies the first amount record and
 * computes the totals. Any failure stops the whole reply, and no partial day list is returned.
 */
#include "kestal/models/stock/settlement.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace sdk_core::kestal::models {
namespace {

// Names the day and the computed value so the error points at the input that overflowed.
Unexpected out_of_range(const std::string& date, std::string_view what) {
    return Unexpected(
        SdkError::response_parse(fmt::format("the settlement {} of {} is out of the i64 range", what, date)));
}

Unexpected empty_target() { return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError)); }

// A member of the account block that is there but of the wrong kind.
Unexpected wrong_member(std::string_view pointer, const DecodeError& error) {
    // Prefixes the reader's message with the member's pointer, so the error says which member of
    // the account block was of the wrong kind.
    return Unexpected(SdkError::response_parse(fmt::format("{}: {}", pointer, error.message)));
}

}  // namespace

Result<Settlement> Settlement::from_hidden(SettlementHidden hidden) {
    Settlement out;
    out.date = std::move(hidden.date);
    // With no holder, no list or an empty list, only the date is set, and every amount and total
    // stays absent.
    if (!hidden.XBBOPLDRS || !hidden.XBBOPLDRS->XBBOPLDRS || hidden.XBBOPLDRS->XBBOPLDRS->empty()) return out;
    SettlementValue& v = hidden.XBBOPLDRS->XBBOPLDRS->front();
    out.settlement_date = std::move(v.setd);
    out.currency = std::move(v.curr);
    out.buy_value = v.cror1;
    out.buy_fee = v.crtx10;
    out.buy_tax = v.crtx20;
    out.sell_value = v.dbor1;
    out.sell_fee = v.crmx10;
    out.sell_settlement = v.dbor1000;
    out.sell_tax = v.crmx20;
    // Negation overflows only for the smallest int64; an absent cror1000 leaves buy_settlement
    // absent. Example: 1500 becomes -1500.
    if (v.cror1000) {
        std::int64_t negated = 0;
        if (__builtin_sub_overflow(std::int64_t{0}, *v.cror1000, &negated))
            return out_of_range(out.date, "buy_settlement (-cror1000)");
        out.buy_settlement = negated;
    }
    // total is reused as scratch for each sum, and a field is set only after its sum succeeded.
    // Absent inputs count as 0, so cror1 100 with dbor1 absent gives total_bs_value 100.
    std::int64_t total = 0;
    if (__builtin_add_overflow(v.cror1.value_or(0), v.dbor1.value_or(0), &total))
        return out_of_range(out.date, "total_bs_value (cror1 + dbor1)");
    out.total_bs_value = total;
    if (__builtin_add_overflow(v.crtx10.value_or(0), v.crmx10.value_or(0), &total))
        return out_of_range(out.date, "total_fee (crtx10 + crmx10)");
    out.total_fee = total;
    if (__builtin_add_overflow(v.crtx20.value_or(0), v.crmx20.value_or(0), &total))
        return out_of_range(out.date, "total_tax (crtx20 + crmx20)");
    out.total_tax = total;
    // Uses the raw positive cror1000, not the negated value. Example: dbor1000 2000 and cror1000
    // 1500 give 500.
    if (__builtin_sub_overflow(v.dbor1000.value_or(0), v.cror1000.value_or(0), &total))
        return out_of_range(out.date, "total_settlement_amount (dbor1000 - cror1000)");
    out.total_settlement_amount = total;
    return out;
}

Result<Settlement> Settlement::deserialize(Json value) {
    auto hidden = from_value<SettlementHidden>(std::move(value));
    if (!hidden) return Unexpected(hidden.error().to_response_parse());
    return from_hidden(std::move(*hidden));
}

Decoded<SettlementResponse> SettlementResponse::from_value(Json value) {
    return models::from_value<SettlementResponse>(std::move(value));
}

Result<SettlementData> SettlementData::from_reply(std::optional<Json> block) {
    // Absence is tested for all three members before any kind check, so a missing member yields
    // EmptyTargetResponseError even when another member is malformed.
    if (!block || block->is_null()) return empty_target();
    const Json* ptid = find_pointer(*block, "/ptid");
    const Json* comp = find_pointer(*block, "/comp");
    const Json* days = find_pointer(*block, "/XBBOPACCS");
    if (!ptid || !comp || !days) return empty_target();

    SettlementData out;
    auto account = string_from_value(Json(*ptid));
    if (!account) return wrong_member("/ptid", account.error());
    out.account.account = std::move(*account);
    // The branch is a whole number here; a fraction is as wrong as a text.
    auto branch = i64_from_value(*comp);
    if (!branch) return wrong_member("/comp", branch.error());
    out.account.branch_no = std::to_string(*branch);
    if (!days->is_array()) return wrong_member("/XBBOPACCS", decode::invalid_type(*days, "a sequence"));

    std::vector<Settlement> details;
    details.reserve(days->size());
    // A day that fails to read aborts the reply, and the days read before it are discarded.
    for (const Json& day : *days) {
        auto read = Settlement::deserialize(day);
        if (!read) return Unexpected(std::move(read.error()));
        details.push_back(std::move(*read));
    }
    out.details = std::move(details);
    return out;
}

}  // namespace sdk_core::kestal::models
