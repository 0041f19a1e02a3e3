// What the conditional-order service answers a cancellation and every
// conditional-order or trailing-order query with, under the reply's
// "RESPONSE": its status (`Reply`) and, for a query, the orders it lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "kestal/models/condition/detail.hpp"
#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

// The status of a conditional-order reply: only the one-character code "0"
// is success; the advisory is the service's text either way.
struct Reply {
    std::string replyCode;
    std::string advisory;

    static Decoded<Reply> from_value(Json value);
    // Success exactly when the code is "0"; otherwise OtherError carrying the
    // advisory, which is then the whole message users read.
    bool succeeded() const { return replyCode == "0"; }

    bool operator==(const Reply&) const = default;
};

constexpr auto fields(type_tag<Reply>) {
    using R = Reply;
    return record<R>("Reply", field("replyCode", &R::replyCode), field("advisory", &R::advisory));
}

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
