/*
 * Derives the values that order results show from their raw wire fields: the status, the prices of
 * one history step, the time of the last change and the error text. Each function is a pure
 * mapping from optionals, and the string ones move from their arguments.
 */
#include "kestal/models/order_rules.hpp"

#include <utility>

namespace sdk_core::kestal::models::order_rules {

std::optional<std::int32_t> shown_status(std::optional<std::int32_t> ttst, std::optional<std::int32_t> txst) {
    // Only the last decimal digit matters: 14 and 24 become 4, 13 stays 13, and -4 stays -4
    // because -4 % 10 is -4, not 4.
    if (ttst) return *ttst % 10 == 4 ? 4 : *ttst;
    return txst;
}

StepPrices step_prices(std::optional<std::int32_t> function_type, std::optional<double> before,
                       std::optional<std::int64_t> before_units, std::optional<double> after,
                       std::optional<std::int64_t> after_units) {
    if (function_type != 50) return {before, after, std::nullopt};
    const auto per_unit = [](std::optional<double> amount, std::optional<std::int64_t> units) {
        // Example: an amount of 1000 over 4 units gives 250, and the same amount with no unit
        // count gives 1000.
        return amount ? std::optional<double>(*amount / static_cast<double>(units.value_or(1))) : std::nullopt;
    };
    // The raw after amount is passed through unchanged as the filled money, while after_price
    // becomes its per-unit value.
    return {per_unit(before, before_units), per_unit(after, after_units), after};
}

std::string last_time(std::optional<std::string>&& step_time, std::optional<std::string>&& order_time) {
    if (step_time) return std::move(*step_time);
    if (order_time) return std::move(*order_time);
    return {};
}

std::optional<std::string> error_message(std::optional<std::string>&& order_error,
                                         std::optional<std::string>&& step_error) {
    return order_error ? std::move(order_error) : std::move(step_error);
}

}  // namespace sdk_core::kestal::models::order_rules
