#include "kestal/models/utils.hpp"

#include "foundation/logger.hpp"

namespace sdk_core::kestal::models::utils {
namespace {

constexpr std::string_view kTarget = "sdk_core::kestal::models::utils";

template <class E> Decoded<E> read_code(const nlohmann::json& value) {
    auto received = i64_from_value(value);
    if (!received) return DecodeFailure(std::move(received.error()));
    const auto found = from_received<E>(*received);
    if (found && *found != E::UnSupported) return *found;
    if (found) {
        KV_LOG(Info, kTarget, "{}, parse {} UnSupported Enum", *received, EnumNames<E>::type_name);
        return E::UnSupported;
    }
    KV_LOG(Info, kTarget, "{}, parse {} Undefined Enum", *received, EnumNames<E>::type_name);
    return E::UnDefined;
}

template <class E> Decoded<std::optional<E>> read_opt_code(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    auto r = read_code<E>(value);
    if (!r) return DecodeFailure(std::move(r.error()));
    return *r;
}

}  // namespace

Decoded<BSAction> deserialize_bs_action(const nlohmann::json& v) { return read_code<BSAction>(v); }
Decoded<std::optional<BSAction>> deserialize_opt_bs_action(const nlohmann::json& v) {
    return read_opt_code<BSAction>(v);
}
Decoded<OrderType> deserialize_order_type(const nlohmann::json& v) { return read_code<OrderType>(v); }
Decoded<std::optional<OrderType>> deserialize_opt_order_type(const nlohmann::json& v) {
    return read_opt_code<OrderType>(v);
}
Decoded<std::optional<PriceType>> deserialize_opt_price_type(const nlohmann::json& v) {
    return read_opt_code<PriceType>(v);
}
Decoded<std::optional<TimeInForce>> deserialize_opt_time_in_force(const nlohmann::json& v) {
    return read_opt_code<TimeInForce>(v);
}
Decoded<FutOptOrderType> deserialize_futopt_order_type(const nlohmann::json& v) {
    return read_code<FutOptOrderType>(v);
}
Decoded<std::optional<FutOptOrderType>> deserialize_opt_futopt_order_type(const nlohmann::json& v) {
    return read_opt_code<FutOptOrderType>(v);
}
Decoded<std::optional<FutOptPriceType>> deserialize_opt_futopt_price_type(const nlohmann::json& v) {
    return read_opt_code<FutOptPriceType>(v);
}

Decoded<std::optional<CallPut>> deserialize_opt_call_put(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    auto received = i64_from_value(value);
    if (!received) return DecodeFailure(std::move(received.error()));
    if (const auto found = from_received<CallPut>(*received)) return *found;
    return DecodeFailure(DecodeError{fmt::format("{} parse CallPut to Enum error", *received)});
}

Decoded<std::optional<double>> deserialize_opt_tenths(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    auto number = f64_from_value(value);
    if (!number) return DecodeFailure(std::move(number.error()));
    return *number / 10.0;
}

Decoded<std::string> deserialize_number_as_string(const nlohmann::json& value) {
    auto number = f64_from_value(value);
    if (!number) return DecodeFailure(std::move(number.error()));
    return decode::decimal_text(*number);
}

Decoded<std::optional<std::string>> deserialize_opt_integer_as_string(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    auto integer = i64_from_value(value);
    if (!integer) return DecodeFailure(std::move(integer.error()));
    return decode::decimal_text(static_cast<double>(*integer));
}

}  // namespace sdk_core::kestal::models::utils
