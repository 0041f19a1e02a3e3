/*
 * Sends the changes to stock orders and reads their replies. Each single or batch operation first
 * checks the session and its arguments, then `send` builds a Command from the account, a stock
 * common part, the payload and the operation's route, and calls `call_no_wait` under the connector
 * mutex, returning the reply channel without waiting. Single changes start from a local copy of
 * the SDK's common part, adjusted for unblocking and, for price and quantity changes, the function
 * type. Batch changes use the SDK's common part as it is. `order_reply` and `batch_reply` parse a
 * reply, reading the parsed document view when the reply has one and the nlohmann value otherwise.
 */
#include "kestal/kestal_sdk/stock_order.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/logger.hpp"
#include "kestal/command.hpp"
#include "kestal/kestal_sdk/query_frame.hpp"
#include "kestal/methods.hpp"
#include "kestal/models/json_view.hpp"
#include "kestal/status.hpp"

namespace sdk_core::kestal::stock {
namespace {

namespace m = models;
using methods::Operation;

using frame::check_session;
using frame::kClient;
// Log targets of the single and batch paths; they also tell `report_truncation` which target an
// event-send failure is logged under.
constexpr std::string_view kOrderTarget = "sdk_core::kestal::kestal_sdk::stock::order";
constexpr std::string_view kBatchTarget = "sdk_core::kestal::kestal_sdk::stock::batch";

// Text of a bool for the entry lines, so they show "true"/"false" rather than 1/0.
const char* flag(bool b) { return b ? "true" : "false"; }

// A copy of the SDK's stock common part for one order change.
StockCommon common_for(const KestalSdk& sdk, bool unblock, std::optional<m::FunctionType> oxtp = std::nullopt) {
    StockCommon common = sdk.stock_common();
    // Only an unblocked call overrides the async flag; otherwise the SDK's own value goes out.
    if (unblock) common.async_flag = kUnblockAsyncFlag;
    // Only the single price and quantity changes pass a function type; the default nullopt keeps
    // the SDK's `oxtp`.
    if (oxtp) common.oxtp = oxtp;
    return common;
}

// Sends the request under the connector lock and hands back its reply channel.
Result<PendingReply> send(KestalSdk& sdk, m::CoreAccount account, StockCommon common, Payload payload,
                          Operation operation) {
    Command command{std::move(account), std::move(common), std::move(payload), 1};
    ConnectorCell& cell = *sdk.connector();
    // The lock covers only the hand-off to the connector and is released when `send` returns, so
    // the reply can be awaited without it.
    std::lock_guard lock(cell.mutex);
    return cell.connector.call_no_wait(std::move(command), methods::route(operation));
}

// Tells the event listener that a `user_def` was cut; the order goes on
// whatever becomes of the event.
void report_truncation(const KestalSdk& sdk, std::string whole, std::string_view target) {
    // A refused event is only logged as an error under the caller's target; nothing is returned to
    // the caller.
    if (!sdk.state_sender().send(SdkEvent::custom_field_truncated(std::move(whole))))
        logger::write(logger::Level::Error, target, "send event error");
}

// An empty vector passes, as does one of exactly `kBatchLimit` entries; `kBatchLimit + 1` entries
// fail with `batch_too_long`, and the error carries the limit.
template <class T> Result<void> check_batch_length(const std::vector<T>& entries) {
    if (entries.size() > m::kBatchLimit)
        return Unexpected(SdkError::order_check(OrderCheckError::batch_too_long(m::kBatchLimit)));
    return {};
}

}  // namespace

namespace order {

// The steps run in this order: session check, order check, user_def truncation, send. The order is
// checked before its user_def is cut, so an order that fails the check raises no truncation event.
Result<PendingReply> place_order(KestalSdk& sdk, m::CoreAccount account, m::StockOrder order, bool unblock) {
    KV_LOG(Info, kClient, "[place_order] account={},order={}, is_async={}", m::debug_text(account),
           m::debug_text(order), flag(unblock));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = order.check(); !ok) return Unexpected(std::move(ok.error()));
    StockCommon common = common_for(sdk, unblock);
    // `truncate_user_def` shortens the order's field in place and hands back the whole text only
    // when it had to cut. The order that is sent carries the shortened text.
    if (auto whole = order.truncate_user_def()) report_truncation(sdk, std::move(*whole), kOrderTarget);
    return send(sdk, std::move(account), std::move(common), std::move(order), Operation::PlaceOrder);
}

// The order result is not checked as a whole. Only its conversion to a cancel request can fail,
// and then nothing is sent.
Result<PendingReply> cancel_order(KestalSdk& sdk, m::CoreAccount account, const m::OrderResult& order,
                                  bool unblock) {
    KV_LOG(Info, kClient, "[cancel_order] order={}, is_async={}", m::debug_text(order), flag(unblock));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    StockCommon common = common_for(sdk, unblock);
    // The common part is built before this conversion but is only used once the conversion has
    // succeeded.
    auto request = m::CancelOrderRequest::from_order_result(order);
    if (!request) return Unexpected(std::move(request.error()));
    return send(sdk, std::move(account), std::move(common), std::move(*request), Operation::CancelOrder);
}

Result<PendingReply> modify_price(KestalSdk& sdk, m::CoreAccount account, const m::ModifyPrice& change,
                                  bool unblock) {
    KV_LOG(Info, kClient, "[modify_price] order={},is_async={}", m::debug_text(change), flag(unblock));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = change.check(); !ok) return Unexpected(std::move(ok.error()));
    // The single price change marks its common part with `FunctionType::ModifyPrice`; the batch
    // price change sends the SDK's common part unmarked.
    return send(sdk, std::move(account), common_for(sdk, unblock, m::FunctionType::ModifyPrice), change,
                Operation::ModifyPrice);
}

Result<PendingReply> modify_quantity(KestalSdk& sdk, m::CoreAccount account, const m::ModifyQuantity& change,
                                     bool unblock) {
    KV_LOG(Info, kClient, "[modify_quantity] order={}, is_async={}", m::debug_text(change), flag(unblock));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = change.check(); !ok) return Unexpected(std::move(ok.error()));
    // As with the price change, the function type goes only into this call's copy of the common
    // part.
    return send(sdk, std::move(account), common_for(sdk, unblock, m::FunctionType::ModifyQuantity), change,
                Operation::ModifyQuantity);
}

Result<m::OrderResult> order_reply(const transport::Raw& reply) {
    // When both forms might be present, the parsed document wins; `reply.value` is read only when
    // there is no document.
    if (reply.document) return m::order_result::order_result_from_reply(m::JsonView(*reply.document));
    return m::order_result::order_result_from_reply(reply.value);
}

}  // namespace order

namespace batch {

// Unlike the other batch changes, the session is checked before anything is logged, so a refused
// session leaves no entry line.
Result<PendingReply> batch_place_order(KestalSdk& sdk, m::CoreAccount account, std::vector<m::StockOrder> orders) {
    // The checks come before the entry line here.
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    // The order list is formatted once, and only when either target would write it. The same text
    // then feeds both lines.
    if (logger::enabled(logger::Level::Info, kClient) || logger::enabled(logger::Level::Info, kBatchTarget)) {
        const std::string list = m::debug_value(orders);
        KV_LOG(Info, kClient, "[batch place order] account={}, order_array={}", m::debug_text(account), list);
        KV_LOG(Info, kBatchTarget, "[batch order] condition={}", list);
    }
    // Every over-long `user_def` is reported, also when the batch is refused below.
    for (m::StockOrder& order : orders)
        if (auto whole = order.truncate_user_def()) report_truncation(sdk, std::move(*whole), kBatchTarget);
    // The length check comes after truncation, so an over-long batch has already raised its
    // truncation events by the time it is refused.
    if (auto ok = check_batch_length(orders); !ok) return Unexpected(std::move(ok.error()));
    // The first failing order's error is returned, and no part of the batch is sent.
    for (const m::StockOrder& order : orders)
        if (auto ok = order.check(); !ok) return Unexpected(std::move(ok.error()));
    // Batches neither unblock nor set a function type: the SDK's common part goes out unchanged.
    return send(sdk, std::move(account), sdk.stock_common(), m::BatchPlaceOrderRequest{std::move(orders)},
                Operation::BatchPlaceOrder);
}

Result<PendingReply> batch_modify_quantity(KestalSdk& sdk, m::CoreAccount account,
                                           std::vector<m::ModifyQuantity> entries) {
    // Here the entry line comes before the session check and the condition line after it, so a
    // refused session logs only the first.
    KV_LOG(Info, kClient, "[batch modify volume] account={}, order_array={}", m::debug_text(account),
           m::debug_value(entries));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    KV_LOG(Info, kBatchTarget, "[batch order] condition={}", m::debug_value(entries));
    // The whole vector is handed to `ModifyQuantity::check_batch`, where the price batch below
    // runs `check_batch_length` and then each entry's `check`.
    if (auto ok = m::ModifyQuantity::check_batch(entries); !ok) return Unexpected(std::move(ok.error()));
    return send(sdk, std::move(account), sdk.stock_common(), m::BatchModifyQuantityRequest{std::move(entries)},
                Operation::BatchModifyQuantity);
}

Result<PendingReply> batch_modify_price(KestalSdk& sdk, m::CoreAccount account,
                                        std::vector<m::ModifyPrice> entries) {
    KV_LOG(Info, kClient, "[batch modify price] account={}, order_array={}", m::debug_text(account),
           m::debug_value(entries));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = check_batch_length(entries); !ok) return Unexpected(std::move(ok.error()));
    // The first failing entry stops the batch.
    for (const m::ModifyPrice& e : entries)
        if (auto ok = e.check(); !ok) return Unexpected(std::move(ok.error()));
    return send(sdk, std::move(account), sdk.stock_common(), m::BatchModifyPriceRequest{std::move(entries)},
                Operation::BatchModifyPrice);
}

// Only the length is checked. The orders themselves are not checked, and each contributes nothing
// but its `seq_no`.
Result<PendingReply> batch_cancel_order(KestalSdk& sdk, m::CoreAccount account, std::vector<m::OrderResult> orders) {
    KV_LOG(Info, kClient, "[batch cancel order] account={}, order_array={}", m::debug_text(account),
           m::debug_value(orders));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = check_batch_length(orders); !ok) return Unexpected(std::move(ok.error()));
    m::BatchCancelOrderRequest request;
    request.seq_nos.reserve(orders.size());
    // The orders are moved from here; the vector is local, so nothing outside sees the emptied
    // numbers. An empty input sends an empty list.
    for (m::OrderResult& o : orders) request.seq_nos.push_back(std::move(o.seq_no));
    return send(sdk, std::move(account), sdk.stock_common(), std::move(request), Operation::BatchCancelOrder);
}

Result<std::vector<m::OrderResult>> batch_reply(const transport::Raw& reply) {
    // The refusal check runs before parsing, so a refused batch reports its status's cause instead
    // of a parse error.
    if (auto ok = types::check_batch_refusal(reply); !ok) return Unexpected(std::move(ok.error()));
    if (reply.document) return m::order_result::order_results_from_reply(m::JsonView(*reply.document));
    return m::order_result::order_results_from_reply(reply.value);
}

}  // namespace batch

}  // namespace sdk_core::kestal::stock
