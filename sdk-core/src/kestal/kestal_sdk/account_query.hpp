// The account queries: inventories, unrealized and realized gains (line by
// line and summed up), settlement amounts, margin maintenance and the bank
// balance. Each waits for its reply under the connector lock; the caller
// holds the SDK lock.
#pragma once

#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/models/auth.hpp"
#include "kestal/models/stock/bank_remain.hpp"
#include "kestal/models/stock/inventory.hpp"
#include "kestal/models/stock/maintenance.hpp"
#include "kestal/models/stock/realized.hpp"
#include "kestal/models/stock/settlement.hpp"

namespace sdk_core::kestal::stock {

namespace inventory {
Result<std::vector<models::Inventory>> inventories(KestalSdk& sdk, models::CoreAccount account);
Result<std::vector<models::UnrealizedData>> unrealized_gains_and_loses(KestalSdk& sdk, models::CoreAccount account);
// Both realized queries first ask the day-trade query of stock "1101" for the
// server's business date, and send it as both dates of their request.
Result<std::vector<models::Realized>> realized_gains_and_loses(KestalSdk& sdk, models::CoreAccount account);
Result<std::vector<models::RealizedSummary>> realized_gains_and_loses_summary(KestalSdk& sdk,
                                                                            models::CoreAccount account);
Result<models::MaintenanceData> maintenance(KestalSdk& sdk, models::CoreAccount account);
Result<models::BankRemain> bank_remain(KestalSdk& sdk, models::CoreAccount account);
}  // namespace inventory

namespace order_result {
// `range` is "0d" or "3d": "3d" is sent as "peri" 5, any other text as
// "peri" 0 (the server judges it).
Result<models::SettlementData> query_settlement(KestalSdk& sdk, models::CoreAccount account, std::string range);
}  // namespace order_result

}  // namespace sdk_core::kestal::stock
