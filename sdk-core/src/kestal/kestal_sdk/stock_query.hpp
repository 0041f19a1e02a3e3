// The stock queries: today's orders (plain and with their steps), the order
// and fill histories, today's batches and the orders of one batch, and the
// margin and day-trade quotas of one stock. Each waits for its reply under
// the connector lock; the caller holds the SDK lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/models/auth.hpp"
#include "kestal/models/stock/filled_data.hpp"
#include "kestal/models/stock/order_result.hpp"
#include "kestal/models/stock/stock_info.hpp"

namespace sdk_core::kestal::stock {

namespace order_result {
Result<std::vector<models::OrderResult>> get_order_results(KestalSdk& sdk, models::CoreAccount account);
Result<std::vector<models::OrderResult>> get_order_results_detail(KestalSdk& sdk, models::CoreAccount account);
Result<std::vector<models::OrderResult>> order_history(KestalSdk& sdk, models::CoreAccount account,
                                                       std::string start_date, std::optional<std::string> end_date);
Result<std::vector<models::FilledData>> filled_history(KestalSdk& sdk, models::CoreAccount account,
                                                       std::optional<std::string> start_date,
                                                       std::optional<std::string> end_date);
// The fills of a fill-history reply.
Result<std::vector<models::FilledData>> fills_from_reply(const nlohmann::json& reply);
}  // namespace order_result

namespace batch {
Result<std::vector<models::BatchResult>> batch_order_lists(KestalSdk& sdk, models::CoreAccount account);
Result<std::vector<models::OrderResult>> batch_order_detail(KestalSdk& sdk, models::CoreAccount account,
                                                            models::BatchResult batch);
}  // namespace batch

namespace stock_info {
Result<models::MarginShortQuota> margin_quota(KestalSdk& sdk, models::CoreAccount account, std::string symbol);
Result<models::DayTradeStockInfo> daytrade_and_stock_info(KestalSdk& sdk, models::CoreAccount account,
                                                          std::string symbol);
}  // namespace stock_info

}  // namespace sdk_core::kestal::stock
