/*
 * Maps a reply's status to success or an OtherError, passes on a placement's GUID, and wraps
 * reader failures as errors of the json facility.
 */
#include "kestal/models/condition/reply.hpp"

#include <utility>

namespace sdk_core::kestal::models {

Result<void> reply_into_result(const Reply& reply) {
    if (reply.replyCode != "0") return Unexpected(SdkError::other(reply.advisory));
    return {};
}

Result<std::optional<std::string>> reply_into_result(ConditionResult result) {
    // A refused placement returns the refusal before the GUID is looked at.
    if (auto ok = reply_into_result(result.reply); !ok) return Unexpected(std::move(ok.error()));
    return std::move(result.SmartOrderResponse.guid);
}

Error decode_failure(DecodeError error) { return Error::facility("json", std::move(error.message)); }

}  // namespace sdk_core::kestal::models
