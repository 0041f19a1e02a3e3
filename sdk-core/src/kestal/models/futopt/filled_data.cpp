/*
 * Reads FutOptFilledData from JSON through the shared record reader and its key table.
 */
#include "kestal/models/futopt/filled_data.hpp"

namespace sdk_core::kestal::models {

Decoded<FutOptFilledData> FutOptFilledData::from_value(Json value) {
    return models::from_value<FutOptFilledData>(std::move(value));
}

}  // namespace sdk_core::kestal::models
