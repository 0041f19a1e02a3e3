/*
 * Checks conditional, trailing-profit and time-slice orders before they are built into requests.
 * Each validate overload stops at the first rule that fails and returns an OrderCheckError naming
 * it. So the order of the checks decides which error a caller sees when several rules are broken.
 * check_order and check(TrailOrder) fold that error into an SdkError::other carrying its display
 * text. The remaining check_* functions return a Result directly, with either a ContractError, an
 * SdkError or an OrderCheckError depending on the rule.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "kestal/models/condition/legs.hpp"

namespace sdk_core::kestal::models::condition_order {

namespace {

using OK = OrderCheckError::Kind;

// The size of one whole lot: common and fixing quantities must be multiples of it, odd-lot
// quantities must stay below it.
constexpr std::int64_t kLot = 1000;
// 499 lots, the largest whole-lot quantity accepted.
constexpr std::int64_t kMaxQuantity = 499'000;

// The three overloads attach no detail, a text (a field name or the rejected price), or the
// rejected quantity.
std::unexpected<OrderCheckError> refuse(OK kind) { return std::unexpected(OrderCheckError::of(kind)); }
std::unexpected<OrderCheckError> refuse(OK kind, std::string text) {
    return std::unexpected(OrderCheckError::with_text(kind, std::move(text)));
}
std::unexpected<OrderCheckError> refuse(OK kind, std::int64_t number) {
    return std::unexpected(OrderCheckError::with_number(kind, number));
}

// UnSupported and UnDefined are what unknown received codes map to, so an outgoing order may not
// carry them.
bool unsupported(BSAction side) { return side == BSAction::UnSupported || side == BSAction::UnDefined; }
bool unsupported(TimeInForce tif) { return tif == TimeInForce::UnSupported || tif == TimeInForce::UnDefined; }

// Empty text and repeated points pass here. For example, "12.5" and "1..2" pass, while "-1" and
// "1e3" fail; a malformed number is left for hundredths to reject.
bool digits_and_points(std::string_view text) {
    for (char c : text)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return true;
}

// A price as an order takes it: digits and "." only, a number, and in the
// range of the hundredths it travels as.
bool price_sendable(std::string_view price) {
    // The character filter runs first, so signs, spaces and exponents are refused even where
    // hundredths might accept them.
    return digits_and_points(price) && contract_order::hundredths(price).has_value();
}

// Whole lots of at least one and at most the largest order.
std::expected<void, OrderCheckError> check_lots(std::int64_t quantity) {
    // The order decides the error: 0 reports QuantityLessThan1Error, 1500 reports
    // QuantityUnitError, and 500000 (whole lots) reports QuantityExceedMax.
    if (quantity < 1) return refuse(OK::QuantityLessThan1Error, quantity);
    if (quantity % kLot != 0) return refuse(OK::QuantityUnitError, quantity);
    if (quantity > kMaxQuantity) return refuse(OK::QuantityExceedMax, quantity);
    return {};
}

// A Limit price that the leg can carry.
Result<void> check_limit_price(const std::optional<std::string>& price) {
    // A missing or empty price is a ContractError (WrongTPSLPrice). A price that is present but
    // malformed is an OrderCheckError that carries the text.
    if (!price || price->empty()) return Unexpected(ContractError::of(ContractError::Kind::WrongTPSLPrice));
    if (!price_sendable(*price)) return Unexpected(OrderCheckError::with_text(OK::PriceFormatError, *price));
    return {};
}

}  // namespace

Result<void> check_stock_account(const CoreAccount& account) {
    // Only the exact text "stock" passes. CoreAccount::from_inner gives "futopt" or an empty type
    // for other domains, and both fail.
    if (account.account_type != "stock") return Unexpected(SdkError::of(SdkError::Kind::AccountTypeError));
    return {};
}

std::expected<void, OrderCheckError> validate(const ConditionOrder& order) {
    // The error names the field "stock_no", not "symbol".
    if (order.symbol.empty()) return refuse(OK::FieldEmptyError, std::string("stock_no"));
    // Checked before the market switch, so a zero or negative odd-lot quantity is refused here.
    if (order.quantity < 1) return refuse(OK::QuantityLessThan1Error, order.quantity);
    switch (order.market_type) {
        case ConditionMarketType::Odd:
        case ConditionMarketType::IntradayOdd:
            // Odd and intraday-odd markets take 1 to 999. A quantity of 1000 or more is refused.
            if (order.quantity >= kLot) return refuse(OK::OddQuantityGreaterThan999Error, order.quantity);
            break;
        case ConditionMarketType::Common:
        case ConditionMarketType::Fixing:
            // For example, 2500 gives QuantityUnitError, and 500000 passes the unit rule but gives
            // QuantityExceedMax.
            if (order.quantity % kLot != 0) return refuse(OK::QuantityUnitError, order.quantity);
            if (order.quantity > kMaxQuantity) return refuse(OK::QuantityExceedMax, order.quantity);
            break;
    }
    // A Limit order needs a sendable price, and every other price type must carry none.
    if (order.price_type == ConditionPriceType::Limit) {
        if (!order.price) return refuse(OK::NoPriceError);
        if (!price_sendable(*order.price)) return refuse(OK::PriceFormatError, *order.price);
    } else if (order.price) {
        return refuse(OK::HavePriceError);
    }
    // Side and time in force are checked last, so a bad quantity or price is reported before them.
    if (unsupported(order.buy_sell)) return refuse(OK::UnsupportedUndefinedError);
    if (unsupported(order.time_in_force)) return refuse(OK::UnsupportedUndefinedError);
    return {};
}

Result<void> check_order(const ConditionOrder& order) {
    // The specific error kind survives only as text inside SdkError::other.
    if (auto ok = validate(order); !ok) return Unexpected(SdkError::other(ok.error().display()));
    return {};
}

// An absent wrapper passes. Present Limit legs are checked take-profit first, then stop-loss, and
// the first failure is returned.
Result<void> check_prices(const std::optional<TPSLWrapper>& wrapper) {
    if (!wrapper) return {};
    for (const auto* leg : {&wrapper->tp, &wrapper->sl}) {
        // Legs of any other price type are not checked for price here.
        if (!*leg || (*leg)->price_type != ConditionPriceType::Limit) continue;
        if (auto ok = check_limit_price((*leg)->price); !ok) return ok;
    }
    return {};
}

Result<void> check_exit_price(const ConditionDayTrade& exit) {
    // Only a Limit exit has its price checked. Other exits pass whatever price they hold.
    if (exit.price_type != ConditionPriceType::Limit) return {};
    return check_limit_price(exit.price);
}

Result<void> check_text_value(std::string_view value, std::string_view field) {
    for (unsigned char c : value) {
        // Rejects comma, semicolon, question mark, control bytes and DEL. Bytes of 0x80 and above
        // pass, because c is unsigned. The error names the field, not the value.
        if (c == ',' || c == ';' || c == '?' || c < 0x20 || c == 0x7f)
            return Unexpected(OrderCheckError::with_text(OK::ParamError, std::string(field)));
    }
    return {};
}

namespace {

// A price trigger's value that reads as a number has hundredths to send.
Result<void> check_price_trigger(std::string_view value) {
    // Only whether price_trigger_value yields a value is used here; the value itself is discarded.
    if (!contract_order::price_trigger_value(value))
        return Unexpected(OrderCheckError::with_text(OK::PriceFormatError, std::string(value)));
    return {};
}

}  // namespace

Result<void> check_condition_values(const std::vector<Condition>& conditions) {
    for (const Condition& c : conditions) {
        // The condition's symbol text is checked only for Reference conditions. Every trigger
        // value is checked as text, and price triggers must also convert.
        if (c.market_type == TradingType::Reference) {
            if (auto ok = check_text_value(c.symbol, "symbol"); !ok) return ok;
        }
        if (auto ok = check_text_value(c.trigger_value, "trigger_value"); !ok) return ok;
        if (contract_order::is_price_trigger(c)) {
            if (auto ok = check_price_trigger(c.trigger_value); !ok) return ok;
        }
    }
    return {};
}

Result<void> check_leg_values(const ConditionOrder& order, const std::optional<TPSLWrapper>& wrapper) {
    // Without a wrapper, nothing is checked, not even the order's symbol.
    if (!wrapper) return {};
    if (auto ok = check_text_value(order.symbol, "symbol"); !ok) return ok;
    for (const auto* leg : {&wrapper->tp, &wrapper->sl}) {
        if (!*leg) continue;
        // Each present leg's target price must be clean text and must convert as a price trigger.
        if (auto ok = check_text_value((*leg)->target_price, "target_price"); !ok) return ok;
        if (auto ok = check_price_trigger((*leg)->target_price); !ok) return ok;
    }
    return {};
}

std::expected<void, OrderCheckError> validate(const SplitDescription& split) {
    // Type1 must have no end time, and every other method must have one.
    const bool needs_end = split.method != TimeSliceOrderType::Type1;
    if (split.end_time.has_value() != needs_end) return refuse(OK::ParamError, std::string("end_time"));
    switch (split.method) {
        case TimeSliceOrderType::Type4:
        case TimeSliceOrderType::Type6:
            // Type4 and Type6 forbid a total quantity, Type5 and Type7 require one, and the other
            // methods accept either.
            if (split.total_quantity) return refuse(OK::ParamError, std::string("total_quantity"));
            break;
        case TimeSliceOrderType::Type5:
        case TimeSliceOrderType::Type7:
            if (!split.total_quantity) return refuse(OK::ParamError, std::string("total_quantity"));
            break;
        default: break;
    }
    // The service counts slices in whole lots, at least one: a quantity that
    // is no whole number of lots would be cut short.
    const auto whole_lots = [](std::int64_t quantity) { return quantity > 0 && quantity % kLot == 0; };
    // For example, a single quantity of 1500 is refused and 2000 passes. A total quantity, when
    // given, must meet the same rule.
    if (!whole_lots(split.single_quantity)) return refuse(OK::ParamError, std::string("single_quantity"));
    if (split.total_quantity && !whole_lots(*split.total_quantity))
        return refuse(OK::ParamError, std::string("total_quantity"));
    return {};
}

std::expected<void, OrderCheckError> validate(const TrailOrder& order) {
    if (order.symbol.empty()) return refuse(OK::FieldEmptyError, std::string("stock_no"));
    if (auto ok = check_lots(order.quantity); !ok) return ok;
    if (!price_sendable(order.price)) return refuse(OK::PriceFormatError, order.price);
    // The percentage is scaled by 100 and must still fit in 32 bits; for example, 30 becomes 3000.
    // A product that overflows is refused as a bad percentage.
    std::int32_t scaled = 0;
    if (__builtin_mul_overflow(order.percentage, 100, &scaled)) return refuse(OK::ParamError, std::string("percentage"));
    // Unlike the conditional order, side and time in force are checked together, after the price.
    if (unsupported(order.buy_sell) || unsupported(order.time_in_force)) return refuse(OK::UnsupportedUndefinedError);
    return {};
}

Result<void> check(const TrailOrder& order) {
    if (auto ok = validate(order); !ok) return Unexpected(SdkError::other(ok.error().display()));
    // The symbol's text is checked only once validate has passed.
    return check_text_value(order.symbol, "symbol");
}

}  // namespace sdk_core::kestal::models::condition_order
