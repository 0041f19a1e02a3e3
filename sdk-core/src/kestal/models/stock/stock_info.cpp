/*
 * Picks one stock's quota records out of the gauge list of a reply. Both from_reply functions call
 * gauge_entries, which finds the list at a fixed JSON pointer, keeps entries by whether their ggno
 * is 3, and decodes each kept one. Margin quotas use the first kept entry, while day-trade info
 * merges the first two.
 */
#include "kestal/models/stock/stock_info.hpp"

#include <string_view>
#include <utility>

namespace sdk_core::kestal::models {
namespace {

constexpr std::string_view kGauges = "/XBIFSINSS/XBIFSINSS/0/XPIGAUGES/XPIGAUGES";
constexpr std::int64_t kMarginKind = 3;

Unexpected unreadable(std::string text) { return Unexpected(SdkError::response_parse(std::move(text))); }

// The gauge entries of the wanted kind (kind 3, or every other kind), each
// read as T, in list order. Every kept entry must read, also past the ones
// the caller uses.
template <class T> Result<std::vector<T>> gauge_entries(const Json& reply, bool margin_kind) {
    const Json* list = find_pointer(reply, kGauges);
    if (!list) return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    if (!list->is_array()) return unreadable("the gauge list is not a list");
    std::vector<T> kept;
    for (const Json& entry : *list) {
        if (!entry.is_object()) return unreadable("a gauge entry is not an object");
        const auto kind = entry.find("ggno");
        if (kind == entry.end() || !kind->is_number_integer())
            return unreadable("a gauge entry has no integer \"ggno\"");
        // Keeps an entry when its kind matches the request. Example: kinds 1, 3, 2 give the margin
        // side [3] and the other side [1, 2].
        if ((kind->get<std::int64_t>() == kMarginKind) != margin_kind) continue;
        auto read = from_value<T>(entry);
        // A decode failure of a kept entry is reported as a general error, not as a response-parse
        // error.
        if (!read) return Unexpected(SdkError::other(std::move(read.error().message)));
        kept.push_back(std::move(*read));
    }
    // A list with no entry of the wanted kind is EmptyDataError, which is distinct from a missing
    // list.
    if (kept.empty()) return Unexpected(SdkError::of(SdkError::Kind::EmptyDataError));
    return kept;
}

}  // namespace

Result<MarginShortQuota> MarginShortQuota::from_reply(const Json& reply) {
    auto kept = gauge_entries<MarginShortQuota>(reply, true);
    if (!kept) return Unexpected(std::move(kept.error()));
    return std::move(kept->front());
}

Result<DayTradeStockInfo> DayTradeStockInfo::from_reply(const Json& reply) {
    auto kept = gauge_entries<DayTradeStockInfo>(reply, false);
    if (!kept) return Unexpected(std::move(kept.error()));
    DayTradeStockInfo a = std::move((*kept)[0]);
    // Only the five optional figures are filled from the second entry. Stock number and date stay
    // those of the first, and entries past the second are never used.
    if (kept->size() > 1) {
        const DayTradeStockInfo& b = (*kept)[1];
        if (!a.daytrade_orig_quota) a.daytrade_orig_quota = b.daytrade_orig_quota;
        if (!a.daytrade_tradable_quota) a.daytrade_tradable_quota = b.daytrade_tradable_quota;
        if (!a.precollect_single) a.precollect_single = b.precollect_single;
        if (!a.precollect_accumulate) a.precollect_accumulate = b.precollect_accumulate;
        if (!a.status) a.status = b.status;
    }
    return a;
}

}  // namespace sdk_core::kestal::models
