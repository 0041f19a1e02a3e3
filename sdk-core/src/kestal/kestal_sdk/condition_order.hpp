// The placements of conditional orders: single and multi condition orders
// (with optional take-profit/stop-loss legs), the same with stop conditions,
// time-slice, day-trade condition and trailing-profit orders. Each checks
// its inputs in a fixed order (the first failure is returned and nothing is
// sent), builds its requests, sends them in one signed call to the
// conditional-order service, logs its timing line and returns the GUID the
// service gave the new order (none when it gave none).
//
// All of them run with the SDK lock held by the caller and take the
// connector lock only around the call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/models/auth.hpp"
#include "kestal/models/condition/request.hpp"

namespace sdk_core::kestal::condition {

using Guid = std::optional<std::string>;

// A take-profit/stop-loss wrapper with its end date (given as "%Y/%m/%d"
// or "%Y%m%d") in "%Y/%m/%d"; DateFormatError for any other form.
std::expected<models::TPSLWrapper, ContractError> to_contract_tpsl(models::TPSLWrapper wrapper);

// Single and multi condition orders: "Subscribe", or "Subscribe2" with legs.
Result<Guid> place_contract_order(KestalSdk& sdk, models::CoreAccount account, std::string start_date,
                                  std::string end_date, models::StopSign stop_sign,
                                  std::vector<models::Condition> conditions, models::ConditionOrder order,
                                  std::optional<models::TPSLWrapper> child_info);

// Condition orders with stop conditions: "SubscribeAPI".
Result<Guid> condition_stop_order(KestalSdk& sdk, models::CoreAccount account, std::string start_date,
                                  std::string end_date, models::StopSign stop_sign,
                                  std::vector<models::Condition> conditions, models::ConditionOrder order,
                                  std::vector<models::Condition> stop_conditions,
                                  std::optional<models::TPSLWrapper> child_info);

// Time-slice orders: "SplitSmartOrder".
Result<Guid> time_slice_order(KestalSdk& sdk, models::CoreAccount account, std::string start_date,
                              std::string end_date, models::StopSign stop_sign, models::ConditionOrder order,
                              models::SplitDescription split_description);

// Day-trade condition orders, valid today (at UTC+8): "SubscribeDT".
Result<Guid> condition_day_trade(KestalSdk& sdk, models::CoreAccount account, models::StopSign stop_sign,
                                 std::string end_time, std::vector<models::Condition> conditions,
                                 models::ConditionOrder order, models::ConditionDayTrade day_trade,
                                 std::optional<models::TPSLWrapper> child_info, std::optional<bool> fix_session);

// Trailing-profit orders: "Subscribe".
Result<Guid> trail_profit(KestalSdk& sdk, models::CoreAccount account, std::string start_date,
                          std::string end_date, models::StopSign stop_sign, models::TrailOrder trail_order);

}  // namespace sdk_core::kestal::condition
