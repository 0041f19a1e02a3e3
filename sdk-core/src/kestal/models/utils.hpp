// The JSON side of the order vocabulary: writing a value as its code and
// reading received codes back into values, plus the number readers that
// several reply records share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kestal/models/codes.hpp"
#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"

namespace sdk_core::kestal::models {

// Writers: a value becomes the JSON string of its code ("1", "20",
// "UnSupported"). `to_json` makes the same hold when a value is assigned into
// a JSON object, so no enum of requests is ever written as its ordinal.
#define KV_SENT_CODE(E)                                                             \
    inline nlohmann::json serialize(E value) { return std::string(code(value)); }   \
    inline void to_json(nlohmann::json& j, E value) { j = std::string(code(value)); }
KV_SENT_CODE(BSAction)
KV_SENT_CODE(TimeInForce)
KV_SENT_CODE(OrderType)
KV_SENT_CODE(PriceType)
KV_SENT_CODE(MarketType)
KV_SENT_CODE(FunctionType)
#undef KV_SENT_CODE

// The code of a trigger operator or trigger content as plain text, for the
// trigger expression of a condition.
constexpr std::string_view fmt_code(Operator value) { return code(value); }
constexpr std::string_view fmt_code(TriggerContent value) { return code(value); }

namespace utils {

// Readers of received codes. Each takes a JSON integer; the `opt` readers
// also take null (absent). A code listed as not handled gives UnSupported,
// any other unknown integer UnDefined; both are logged at Info.
Decoded<BSAction> deserialize_bs_action(const nlohmann::json& value);
Decoded<std::optional<BSAction>> deserialize_opt_bs_action(const nlohmann::json& value);
Decoded<OrderType> deserialize_order_type(const nlohmann::json& value);
Decoded<std::optional<OrderType>> deserialize_opt_order_type(const nlohmann::json& value);
Decoded<std::optional<PriceType>> deserialize_opt_price_type(const nlohmann::json& value);
Decoded<std::optional<TimeInForce>> deserialize_opt_time_in_force(const nlohmann::json& value);
Decoded<FutOptOrderType> deserialize_futopt_order_type(const nlohmann::json& value);
Decoded<std::optional<FutOptOrderType>> deserialize_opt_futopt_order_type(const nlohmann::json& value);
Decoded<std::optional<FutOptPriceType>> deserialize_opt_futopt_price_type(const nlohmann::json& value);
// 1 is Call, 2 is Put; any other integer fails the record.
Decoded<std::optional<CallPut>> deserialize_opt_call_put(const nlohmann::json& value);

// A number in tenths: null is absent, any number is divided by 10.
Decoded<std::optional<double>> deserialize_opt_tenths(const nlohmann::json& value);

// A number read into its decimal text (the branch code "comp" arrives as a
// JSON number): 6460 and 6460.0 both give "6460".
Decoded<std::string> deserialize_number_as_string(const nlohmann::json& value);
// Null is absent; otherwise a 64-bit integer written as decimal text.
Decoded<std::optional<std::string>> deserialize_opt_integer_as_string(const nlohmann::json& value);

}  // namespace utils
}  // namespace sdk_core::kestal::models
