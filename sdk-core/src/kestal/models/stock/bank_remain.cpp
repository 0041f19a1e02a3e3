/*
 * Reads a balance reply by locating a nested list, decoding every record and returning only the
 * first. Its three exits separate a missing path, a failed read and an empty list.
 */
#include "kestal/models/stock/bank_remain.hpp"

#include <utility>
#include <vector>

namespace sdk_core::kestal::models {

Result<BankRemain> BankRemain::from_reply(const Json& reply) {
    const Json* list = find_pointer(reply, "/XBBASLDRS/XBBASLDRS/0/XBBASLDRS/XBBASLDRS");
    if (!list) return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    auto records = list_from_value<BankRemain>(*list);
    if (!records) return Unexpected(SdkError::other(std::move(records.error().message)));
    if (records->empty()) return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    return std::move(records->front());
}

}  // namespace sdk_core::kestal::models
