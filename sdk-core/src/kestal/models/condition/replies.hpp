// What the conditional-order service answers a cancellation and every
// conditional-order or trailing-order query with, under the reply's
// "RESPONSE": its status (`Reply`) and, for a query, the orders it lists.
// Both records are readable from a JSON object by key or a JSON array by position.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "kestal/models/condition/detail.hpp"
#include "kestal/models/condition/reply.hpp"
#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

// The answer to a cancellation.
struct CancelResult {
    Reply reply;

    static Decoded<CancelResult> from_value(Json value);
    // The advisory of a successful cancellation (possibly empty), or
    // OtherError with the advisory.
    Result<std::string> into_result() &&;

    bool operator==(const CancelResult&) const = default;
};

constexpr auto fields(type_tag<CancelResult>) {
    using R = CancelResult;
    return record<R>("CancelResult", field("reply", &R::reply));
}

// The answer to a query. `responses` tells apart no list (absent or null),
// an empty list and a list of orders.
struct ConditionDetailResult {
    std::optional<std::vector<ConditionDetail>> responses;
    Reply reply;

    static Decoded<ConditionDetailResult> from_value(Json value);
    // The orders of a successful reply in reply order, or OtherError with the
    // advisory (the orders are then not looked at). A successful reply
    // without a list lists no orders.
    Result<std::vector<ConditionDetail>> into_result() &&;

    bool operator==(const ConditionDetailResult&) const = default;
};

constexpr auto fields(type_tag<ConditionDetailResult>) {
    using R = ConditionDetailResult;
    return record<R>("ConditionDetailResult", field("responses", &R::responses), field("reply", &R::reply));
}

}  // namespace sdk_core::kestal::models
