// The cancellation and the queries of conditional and trailing-profit
// orders. Each sends one envelope to the conditional-order service and reads
// the reply's "RESPONSE"; nothing of an order is kept in the SDK (the service
// knows it by its GUID). The caller holds the SDK lock; the connector lock is
// taken around the one call and its wait.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/models/auth.hpp"
#include "kestal/models/condition/detail.hpp"
#include "kestal/models/enums.hpp"

namespace sdk_core::kestal::condition {

// Cancels the conditional order `guid`: the service's advisory text, or
// OtherError carrying it when the service refuses. The account must be of
// the kind `futopt` names; the session's stock common part is sent (with
// its clerk) and the body is signed.
Result<std::string> cancel_condition_orders(KestalSdk& sdk, models::CoreAccount account, std::string guid,
                                            bool futopt);

// The conditional orders of the account by status (absent: Type1).
Result<std::vector<models::ConditionDetail>> get_condition_order(KestalSdk& sdk, models::CoreAccount account,
                                                                 bool futopt,
                                                                 std::optional<models::ConditionStatus> status);
// The conditional orders of the account between two dates ("%Y/%m/%d" or
// "%Y%m%d", sent as "%Y/%m/%d"; no range is checked), by history type
// (absent: Type1).
Result<std::vector<models::ConditionDetail>> get_condition_history(
    KestalSdk& sdk, models::CoreAccount account, std::string start_date, std::string end_date, bool futopt,
    std::optional<models::HistoryStatus> history_type);

// The slices of one time-slice order, one order by its GUID, one day-trade
// order by its GUID: only the records of the account's own number are kept.
Result<std::vector<models::ConditionDetail>> get_time_slice_order(KestalSdk& sdk, models::CoreAccount account,
                                                                  std::string batch_no);
Result<std::vector<models::ConditionDetail>> get_condition_order_by_id(KestalSdk& sdk, models::CoreAccount account,
                                                                       std::string guid);
Result<std::vector<models::ConditionDetail>> get_condition_daytrade_by_id(KestalSdk& sdk,
                                                                          models::CoreAccount account,
                                                                          std::string guid);

// The trailing-profit orders of the account, current and between two dates.
Result<std::vector<models::ConditionDetail>> get_trail_order(KestalSdk& sdk, models::CoreAccount account,
                                                             bool futopt);
Result<std::vector<models::ConditionDetail>> get_trail_history(KestalSdk& sdk, models::CoreAccount account,
                                                               std::string start_date, std::string end_date,
                                                               bool futopt);

}  // namespace sdk_core::kestal::condition
