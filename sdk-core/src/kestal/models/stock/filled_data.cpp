/*
 * Decoding entry points for fills and the fill-history block. Each forwards to the generic
 * table-driven readers: the Json overloads move an owned value in, while the JsonView overload
 * reads through a const reference.
 */
#include "kestal/models/stock/filled_data.hpp"

#include "kestal/models/json_view.hpp"

namespace sdk_core::kestal::models {

Decoded<FilledData> FilledData::from_value(Json value) { return models::from_value<FilledData>(std::move(value)); }

Decoded<FilledData> FilledData::from_value(const JsonView& value) { return models::from_value<FilledData>(value); }

Decoded<std::vector<FilledData>> FilledData::list_from_value(Json value) {
    return models::list_from_value<FilledData>(std::move(value));
}

Decoded<FilledResponse> FilledResponse::from_value(Json value) {
    return models::from_value<FilledResponse>(std::move(value));
}

}  // namespace sdk_core::kestal::models
