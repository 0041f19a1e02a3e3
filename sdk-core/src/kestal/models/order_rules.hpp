// The derivations that stock and futures/options order results share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sdk_core::kestal::models::order_rules {

// The status a user sees: the step status when there is one, where any
// status ending in 4 is 4 (negative ones keep their value, since the
// remainder keeps the sign); otherwise the order status.
std::optional<std::int32_t> shown_status(std::optional<std::int32_t> ttst, std::optional<std::int32_t> txst);

// The prices of one history step. A fill step (function type 50) carries
// amounts: its prices are amounts over units (shares or lots; a missing count
// reads as 1, a count of 0 gives an infinity or NaN) and its after amount is
// the filled money. Any other step carries the prices themselves.
struct StepPrices {
    std::optional<double> before_price;
    std::optional<double> after_price;
    std::optional<double> filled_money;
};
StepPrices step_prices(std::optional<std::int32_t> function_type, std::optional<double> before,
                       std::optional<std::int64_t> before_units, std::optional<double> after,
                       std::optional<std::int64_t> after_units);

// The time of the last change: the step time, else the order time, else "".
std::string last_time(std::optional<std::string>&& step_time, std::optional<std::string>&& order_time);

// The error text: the order's, else the step's.
std::optional<std::string> error_message(std::optional<std::string>&& order_error,
                                         std::optional<std::string>&& step_error);

}  // namespace sdk_core::kestal::models::order_rules
