#include "kestal/models/condition/replies.hpp"

namespace sdk_core::kestal::models {

Decoded<Reply> Reply::from_value(Json value) { return models::from_value<Reply>(std::move(value)); }

Decoded<CancelResult> CancelResult::from_value(Json value) {
    return models::from_value<CancelResult>(std::move(value));
}

Result<std::string> CancelResult::into_result() && {
    if (!reply.succeeded()) return Unexpected(SdkError::other(std::move(reply.advisory)));
    return std::move(reply.advisory);
}

Decoded<ConditionDetailResult> ConditionDetailResult::from_value(Json value) {
    return models::from_value<ConditionDetailResult>(std::move(value));
}

Result<std::vector<ConditionDetail>> ConditionDetailResult::into_result() && {
    if (!reply.succeeded()) return Unexpected(SdkError::other(std::move(reply.advisory)));
    if (!responses) return std::vector<ConditionDetail>{};
    return std::move(*responses);
}

}  // namespace sdk_core::kestal::models
