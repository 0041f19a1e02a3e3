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

// A reader of received values as one object: it reads an nlohmann value and
// a document's value alike (json_view.hpp), and a table names it with or
// without `&` (`&` yields the reader itself).
#define KV_VALUE_READER(name, T)                                             \
    struct name##_reader {                                                   \
        Decoded<T> operator()(const nlohmann::json& value) const;            \
        Decoded<T> operator()(const JsonView& value) const;                  \
        constexpr name##_reader operator&() const { return *this; }          \
    };                                                                       \
    inline constexpr name##_reader name {}

// Readers of received codes. Each takes a JSON integer; the `opt` readers
// also take null (absent). A code listed as not handled gives UnSupported,
// any other unknown integer UnDefined; both are logged at Info.
KV_VALUE_READER(deserialize_bs_action, BSAction);
KV_VALUE_READER(deserialize_opt_bs_action, std::optional<BSAction>);
KV_VALUE_READER(deserialize_order_type, OrderType);
KV_VALUE_READER(deserialize_opt_order_type, std::optional<OrderType>);
KV_VALUE_READER(deserialize_opt_price_type, std::optional<PriceType>);
KV_VALUE_READER(deserialize_opt_time_in_force, std::optional<TimeInForce>);
KV_VALUE_READER(deserialize_futopt_order_type, FutOptOrderType);
KV_VALUE_READER(deserialize_opt_futopt_order_type, std::optional<FutOptOrderType>);
KV_VALUE_READER(deserialize_opt_futopt_price_type, std::optional<FutOptPriceType>);
// 1 is Call, 2 is Put; any other integer fails the record.
KV_VALUE_READER(deserialize_opt_call_put, std::optional<CallPut>);

// A number in tenths: null is absent, any number is divided by 10.
KV_VALUE_READER(deserialize_opt_tenths, std::optional<double>);

// A number read into its decimal text (the branch code "comp" arrives as a
// JSON number): 6460 and 6460.0 both give "6460".
KV_VALUE_READER(deserialize_number_as_string, std::string);
// Null is absent; otherwise a 64-bit integer written as decimal text.
KV_VALUE_READER(deserialize_opt_integer_as_string, std::optional<std::string>);

}  // namespace utils
}  // namespace sdk_core::kestal::models
