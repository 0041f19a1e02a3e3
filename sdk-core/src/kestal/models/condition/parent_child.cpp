/*
 * Reads ParentChildRecord values from JSON by handing each call to the shared record readers in
 * models, with the record's key table.
 */
#include "kestal/models/condition/parent_child.hpp"

namespace sdk_core::kestal::models {

Decoded<ParentChildRecord> ParentChildRecord::from_value(Json value) {
    return models::from_value<ParentChildRecord>(std::move(value));
}

Decoded<std::vector<ParentChildRecord>> ParentChildRecord::list_from_value(Json value) {
    return models::list_from_value<ParentChildRecord>(std::move(value));
}

}  // namespace sdk_core::kestal::models
