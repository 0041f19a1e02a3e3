/*
 * Turns the service's cancellation and query replies into results: each into_result checks the
 * reply status first and only then yields the advisory or the order list.
 */
#include "kestal/models/condition/replies.hpp"

#include <utility>

namespace sdk_core::kestal::models {

Decoded<CancelResult> CancelResult::from_value(Json value) {
    return models::from_value<CancelResult>(std::move(value));
}

Result<std::string> CancelResult::into_result() && {
    if (auto ok = reply_into_result(reply); !ok) return Unexpected(std::move(ok.error()));
    return std::move(reply.advisory);
}

Decoded<ConditionDetailResult> ConditionDetailResult::from_value(Json value) {
    return models::from_value<ConditionDetailResult>(std::move(value));
}

Result<std::vector<ConditionDetail>> ConditionDetailResult::into_result() && {
    if (auto ok = reply_into_result(reply); !ok) return Unexpected(std::move(ok.error()));
    // A successful reply whose list is absent or null yields an empty vector rather than an error.
    if (!responses) return std::vector<ConditionDetail>{};
    return std::move(*responses);
}

}  // namespace sdk_core::kestal::models
