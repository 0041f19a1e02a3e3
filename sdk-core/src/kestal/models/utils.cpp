/*
 * Decodes received JSON values into order enums, optional enums, numbers and text, and works the
 * same for nlohmann values and document views. Each reader is one template over the value type V.
 * The macro near the end defines both call operators of every reader struct by instantiating that
 * template for each argument type. Code readers read an integer with i64_from_value and look it up
 * with from_received. Only a value that cannot be read as an integer fails. An unknown code is
 * logged and mapped to a fallback enum value rather than failing the record.
 */
#include "kestal/models/utils.hpp"

#include "foundation/logger.hpp"
#include "kestal/models/json_view.hpp"

namespace sdk_core::kestal::models::utils {
namespace {

// Log target used by the Info lines written for unsupported and undefined codes.
constexpr std::string_view kTarget = "sdk_core::kestal::models::utils";

// A code found in the table other than UnSupported is returned as is. A found UnSupported is
// logged and returned. A code missing from the table is logged and gives UnDefined.
template <class E, class V> Decoded<E> read_code(const V& value) {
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

// Null means absent. Any other value must decode as it would through read_code, and its failure is
// passed on.
template <class E, class V> Decoded<std::optional<E>> read_opt_code(const V& value) {
    if (is_null(value)) return std::nullopt;
    auto r = read_code<E>(value);
    if (!r) return DecodeFailure(std::move(r.error()));
    return *r;
}

// Unlike read_code, an integer missing from the table fails the record instead of mapping to a
// fallback value.
template <class V> Decoded<std::optional<CallPut>> opt_call_put(const V& value) {
    if (is_null(value)) return std::nullopt;
    auto received = i64_from_value(value);
    if (!received) return DecodeFailure(std::move(received.error()));
    if (const auto found = from_received<CallPut>(*received)) return *found;
    return DecodeFailure(DecodeError{fmt::format("{} parse CallPut to Enum error", *received)});
}

// The value is read as a double and then divided, so 155 gives 15.5 and 7 gives 0.7.
template <class V> Decoded<std::optional<double>> opt_tenths(const V& value) {
    if (is_null(value)) return std::nullopt;
    auto number = f64_from_value(value);
    if (!number) return DecodeFailure(std::move(number.error()));
    return *number / 10.0;
}

// Any JSON number is first read as a double, so the integer and float forms of one value give the
// same text.
template <class V> Decoded<std::string> number_as_string(const V& value) {
    auto number = f64_from_value(value);
    if (!number) return DecodeFailure(std::move(number.error()));
    return decode::decimal_text(*number);
}

// Null is absent. Otherwise the integer goes through decimal_text as a double.
template <class V> Decoded<std::optional<std::string>> opt_integer_as_string(const V& value) {
    if (is_null(value)) return std::nullopt;
    auto integer = i64_from_value(value);
    if (!integer) return DecodeFailure(std::move(integer.error()));
    return decode::decimal_text(static_cast<double>(*integer));
}

}  // namespace

// Expands to both call operators of `name_reader`. Each forwards to `impl` instantiated for its
// own argument type.
#define KV_READER_BODY(name, T, impl)                                                                  \
    Decoded<T> name##_reader::operator()(const nlohmann::json& v) const { return impl(v); }            \
    Decoded<T> name##_reader::operator()(const JsonView& v) const { return impl(v); }

KV_READER_BODY(deserialize_bs_action, BSAction, read_code<BSAction>)
KV_READER_BODY(deserialize_opt_bs_action, std::optional<BSAction>, read_opt_code<BSAction>)
KV_READER_BODY(deserialize_order_type, OrderType, read_code<OrderType>)
KV_READER_BODY(deserialize_opt_order_type, std::optional<OrderType>, read_opt_code<OrderType>)
KV_READER_BODY(deserialize_opt_price_type, std::optional<PriceType>, read_opt_code<PriceType>)
KV_READER_BODY(deserialize_opt_time_in_force, std::optional<TimeInForce>, read_opt_code<TimeInForce>)
KV_READER_BODY(deserialize_futopt_order_type, FutOptOrderType, read_code<FutOptOrderType>)
KV_READER_BODY(deserialize_opt_futopt_order_type, std::optional<FutOptOrderType>, read_opt_code<FutOptOrderType>)
KV_READER_BODY(deserialize_opt_futopt_price_type, std::optional<FutOptPriceType>, read_opt_code<FutOptPriceType>)
KV_READER_BODY(deserialize_opt_call_put, std::optional<CallPut>, opt_call_put)
KV_READER_BODY(deserialize_opt_tenths, std::optional<double>, opt_tenths)
KV_READER_BODY(deserialize_number_as_string, std::string, number_as_string)
KV_READER_BODY(deserialize_opt_integer_as_string, std::optional<std::string>, opt_integer_as_string)
#undef KV_READER_BODY

}  // namespace sdk_core::kestal::models::utils
