/*
 * Formats secret texts for diagnostic output: each text goes through logger::mask and then
 * debug_quote, and an optional keeps its Some(...) or None shape.
 */
#include "kestal/models/request_fields.hpp"

#include "foundation/logger.hpp"

namespace sdk_core::kestal::models {

std::string debug_secret(const std::string& v) { return debug_quote(logger::mask(v)); }

std::string debug_secret(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_secret(*v) + ")" : std::string("None");
}

}  // namespace sdk_core::kestal::models
