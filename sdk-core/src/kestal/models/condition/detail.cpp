/*
 * Forwards ConditionDetail's decoding entry points to the generic record decoders declared in the
 * models headers.
 */
#include "kestal/models/condition/detail.hpp"

namespace sdk_core::kestal::models {

Decoded<ConditionDetail> ConditionDetail::from_value(Json value) {
    return models::from_value<ConditionDetail>(std::move(value));
}

Decoded<std::vector<ConditionDetail>> ConditionDetail::list_from_value(Json value) {
    return models::list_from_value<ConditionDetail>(std::move(value));
}

}  // namespace sdk_core::kestal::models
