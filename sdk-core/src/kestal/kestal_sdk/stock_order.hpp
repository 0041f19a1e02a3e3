// The eight operations that change stock orders: place, cancel, change the
// price or the quantity of one order, and the same four for a batch of up to
// 100. Each checks its arguments, sends one signed request and returns the
// reply channel at once; the caller waits for the reply with no lock held
// (`wait_reply`) and reads it with `order_reply` or `batch_reply`.
//
// All of them run with the SDK lock held by the caller and take the
// connector lock only to send.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/error.hpp"
#include "kestal/kestal_sdk/kestal_sdk.hpp"
#include "kestal/models/auth.hpp"
#include "kestal/models/stock.hpp"
#include "kestal/models/stock/order_result.hpp"
#include "transport/waiting_call_registry.hpp"

namespace sdk_core::kestal::stock {

// The channel the reply of a sent order change arrives on.
using PendingReply = transport::ReplyReceiver;

namespace order {
Result<PendingReply> place_order(KestalSdk& sdk, models::CoreAccount account, models::StockOrder order,
                                 bool unblock);
Result<PendingReply> cancel_order(KestalSdk& sdk, models::CoreAccount account, const models::OrderResult& order,
                                  bool unblock);
Result<PendingReply> modify_price(KestalSdk& sdk, models::CoreAccount account, const models::ModifyPrice& change,
                                  bool unblock);
Result<PendingReply> modify_quantity(KestalSdk& sdk, models::CoreAccount account,
                                     const models::ModifyQuantity& change, bool unblock);

// The order record of a single change's checked reply ("/XBFTXORD").
Result<models::OrderResult> order_reply(const transport::Raw& reply);
}  // namespace order

namespace batch {
Result<PendingReply> batch_place_order(KestalSdk& sdk, models::CoreAccount account,
                                       std::vector<models::StockOrder> orders);
Result<PendingReply> batch_modify_quantity(KestalSdk& sdk, models::CoreAccount account,
                                           std::vector<models::ModifyQuantity> entries);
Result<PendingReply> batch_modify_price(KestalSdk& sdk, models::CoreAccount account,
                                        std::vector<models::ModifyPrice> entries);
Result<PendingReply> batch_cancel_order(KestalSdk& sdk, models::CoreAccount account,
                                        std::vector<models::OrderResult> orders);

// The order records of a batch reply ("/XBFTXORDS/XBFTXORDS"). A batch reply
// passes the status check whatever its status, so a reply that carries no
// list and a failing status gives that status's cause (ResponseError).
Result<std::vector<models::OrderResult>> batch_reply(const transport::Raw& reply);
}  // namespace batch

}  // namespace sdk_core::kestal::stock
