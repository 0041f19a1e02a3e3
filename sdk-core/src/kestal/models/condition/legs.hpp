// The checks of a conditional order's inputs and the building of its
// requests: order legs, condition texts, the parent, take-profit/stop-loss,
// stop, time-slice, day-trade and trailing-profit requests. Pure functions:
// nothing here sends, logs or keeps anything.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/models/auth.hpp"
#include "kestal/models/condition/request.hpp"

namespace sdk_core::kestal::models {

// Who subscribes a conditional order: the session's personal identifier and
// its login IP text (empty when the session gives none).
struct Subscriber {
    std::string ptid;
    std::string ip;
};

// ---------------------------------------------------------------------------
// Checks, each the first failure or nothing.

namespace condition_order {

// The account's type is exactly "stock": AccountTypeError otherwise.
Result<void> check_stock_account(const CoreAccount& account);

// The order's own rules (symbol, quantity by market type, price by price
// type, side, time in force), in that order.
std::expected<void, OrderCheckError> validate(const ConditionOrder& order);

// `validate`, its failure as OtherError carrying the check's text.
Result<void> check_order(const ConditionOrder& order);

// Every take-profit/stop-loss leg whose price type is Limit has a price
// that is a number: take-profit first. A missing or empty price is
// WrongTPSLPrice, a malformed one PriceFormatError.
Result<void> check_prices(const std::optional<TPSLWrapper>& wrapper);

// The day-trade exit's price by the same rule.
Result<void> check_exit_price(const ConditionDayTrade& exit);

// The values that go into the condition texts hold no separator of those
// texts ("," ";" "?") and no control character, so that one value cannot
// add or change a trigger: ParamError naming the field otherwise. Only the
// symbols of the conditions that watch a symbol are written into the texts.
// A price trigger whose value reads as a number must have finite hundredths
// (PriceFormatError with the value otherwise).
Result<void> check_condition_values(const std::vector<Condition>& conditions);
Result<void> check_text_value(std::string_view value, std::string_view field);
// The order's symbol and the legs' target prices (the texts of the
// take-profit/stop-loss conditions), the prices by the same rules.
Result<void> check_leg_values(const ConditionOrder& order, const std::optional<TPSLWrapper>& wrapper);

// The slicing rule of the method (the end time first, then the total
// quantity), then slice quantities that are whole lots of 1000 shares, at
// least one.
std::expected<void, OrderCheckError> validate(const SplitDescription& split);

// The trailing-profit order: symbol, quantity in whole lots, price (digits
// and "." only, a number, in the range of hundredths), percentage (×100 in
// range), side, time in force; and a symbol fit for the condition text.
std::expected<void, OrderCheckError> validate(const TrailOrder& order);
Result<void> check(const TrailOrder& order);

}  // namespace condition_order

// ---------------------------------------------------------------------------
// Building

namespace contract_order {

inline constexpr std::string_view kSubscribeChannel = "32802";

// A price text in hundredths: read as a number, ×100, rounded to nearest
// with halves to even. None when the text is no number or the result is
// outside the 32-bit range.
std::optional<std::int32_t> hundredths(std::string_view price);

std::string_view order_type_code(ConditionOrderType type);
std::string_view price_type_code(ConditionPriceType type);
std::expected<std::string, ContractError> time_in_force_code(TimeInForce tif);
std::expected<std::string, ContractError> side_code(BSAction side);
// The side that closes a position opened with `side`.
std::expected<std::string, ContractError> opposite_side_code(BSAction side);

// The order leg of a checked order; "ID", "acno", "unit" and "IPAddress"
// are left empty for `fill_account`.
std::expected<ContractOrderItem, ContractError> to_order_item(const ConditionOrder& order);
void fill_account(ContractOrderItem& item, const CoreAccount& account, const Subscriber& subscriber);

// A price trigger's value as its condition text carries it: the number in
// whole hundredths (rounded to nearest, halves to even) when the text reads
// as one, else the text as given; none when the hundredths are no finite
// number ("1e307").
std::optional<std::string> price_trigger_value(std::string_view value);
// A Reference condition on the bid, ask or matched price.
bool is_price_trigger(const Condition& condition);

std::string condition_text(const Condition& condition, const ConditionOrder& order);
std::vector<std::string> condition_texts(const std::vector<Condition>& conditions, const ConditionOrder& order);
// The texts joined with ";".
std::string joined_texts(const std::vector<Condition>& conditions, const ConditionOrder& order);
bool same_symbol(const std::vector<Condition>& conditions);

// "1205" for an intraday odd-lot order, else "1204" ("1203" for a time slice).
std::string order_kind_no(const ConditionOrder& order);
std::string time_slice_order_kind_no(const ConditionOrder& order);

// A time trigger at `time` ("N,TIME,TT,<time>,1").
Condition time_condition(std::string time);

std::expected<ContractOrder, ContractError> condition_request(std::string start_date, std::string end_date,
                                                              StopSign stop_sign,
                                                              const std::vector<Condition>& conditions,
                                                              const ConditionOrder& order,
                                                              const Subscriber& subscriber,
                                                              const CoreAccount& account);

std::expected<ContractOrderItem, ContractError> tpsl_item(const ContractOrderItem& base, const TPSLOrder& leg,
                                                          const std::optional<std::string>& end_date,
                                                          std::optional<bool> intraday, BSAction side);

// The take-profit/stop-loss child of a parent, from a wrapper whose end
// date is already in "%Y/%m/%d" (`condition::to_contract_tpsl`). Without a
// take-profit leg the stop-loss leg comes first; a wrapper with neither leg
// is refused before anything is sent (`check_child`: ParamError naming
// `child_info`).
Result<void> check_child(const TPSLWrapper& wrapper);
std::expected<ContractOrder, ContractError> tpsl_request(std::string start_date, std::string end_date,
                                                         const ConditionOrder& order, const Subscriber& subscriber,
                                                         const CoreAccount& account, const TPSLWrapper& wrapper,
                                                         std::string order_kind_no);

std::expected<ContractOrderItem, ContractError> day_trade_item(const ContractOrderItem& base,
                                                               const ConditionDayTrade& exit,
                                                               const ConditionOrder& order);
std::expected<ContractOrder, ContractError> day_trade_parent(const std::string& today, std::string end_time,
                                                             StopSign stop_sign,
                                                             const std::vector<Condition>& conditions,
                                                             const ConditionOrder& order,
                                                             const Subscriber& subscriber,
                                                             const CoreAccount& account, bool auto_cancel);
std::expected<ContractOrder, ContractError> day_trade_exit(const std::string& today, const ConditionOrder& order,
                                                           const Subscriber& subscriber, const CoreAccount& account,
                                                           const ConditionDayTrade& exit);
std::expected<ContractOrder, ContractError> day_trade_fix_session_exit(const std::string& today,
                                                                       const ConditionOrder& order,
                                                                       const Subscriber& subscriber,
                                                                       const CoreAccount& account,
                                                                       const ConditionDayTrade& exit);

// The slicing description with its quantities in lots, and its JSON object.
SplitDescription to_stock_lots(SplitDescription split);
nlohmann::json to_json(const SplitDescription& lots);
std::expected<ContractOrder, ContractError> time_slice_request(std::string start_date, std::string end_date,
                                                               StopSign stop_sign, const SplitDescription& split,
                                                               const ConditionOrder& order,
                                                               const Subscriber& subscriber,
                                                               const CoreAccount& account);

// "A,<symbol>,MP,<price in hundredths>?<percentage ×100>,<U|D>".
std::string trail_condition_text(const TrailOrder& order);
std::expected<ContractOrderItem, ContractError> trail_order_item(const TrailOrder& order);
std::expected<ContractOrder, ContractError> trail_request(std::string start_date, std::string end_date,
                                                          StopSign stop_sign, const TrailOrder& order,
                                                          const Subscriber& subscriber, const CoreAccount& account);

}  // namespace contract_order

}  // namespace sdk_core::kestal::models
