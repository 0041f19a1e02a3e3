/*
 * Runs the stock queries. Each checks the session, waits for its reply through the frame's `call`,
 * `timed_call` or `call_raw`, and decodes the result. Order results, order history and batch
 * queries share `list_at_orders`, which reads the list at "/XBFTXORDS/XBFTXORDS" from either form
 * of the raw reply. A missing list is an error for the order queries and an empty result for the
 * batch queries, which check for a status refusal first. Fill history decodes its own reply shape
 * in `fills_from_reply`, and the two per-stock quota queries share `gauge_query`.
 */
#include "kestal/kestal_sdk/stock_query.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "kestal/kestal_sdk/query_frame.hpp"
#include "kestal/methods.hpp"
#include "kestal/models/json_view.hpp"
#include "kestal/status.hpp"
#include "kestal/types.hpp"

namespace sdk_core::kestal::stock {
namespace {

namespace m = models;
using methods::Operation;
using Json = nlohmann::json;

using frame::kClient;
// Log targets for the fill-history date line and the quota queries' debug entry.
constexpr std::string_view kOrderResultTarget = "sdk_core::kestal::kestal_sdk::stock::order_result";
constexpr std::string_view kStockInfoTarget = "sdk_core::kestal::kestal_sdk::stock::stock_info";

using frame::call;
using frame::check_session;
using frame::timed_call;

// Order results have their own list reader; every other record type uses the generic
// `list_from_value`.
template <class T, class V> auto read_list(V&& value) {
    if constexpr (std::is_same_v<T, m::OrderResult>) return m::OrderResult::list_from_value(std::forward<V>(value));
    else return m::list_from_value<T>(std::forward<V>(value));
}

// The list at "/XBFTXORDS/XBFTXORDS"; an absent one is empty or
// EmptyTargetResponseError as the query has it. The records are read
// straight from the reply's document; a reply held as an nlohmann value has
// its list moved out, not copied.
template <class T> Result<std::vector<T>> list_at_orders(transport::Raw reply, bool absent_is_empty) {
    constexpr std::string_view pointer = "/XBFTXORDS/XBFTXORDS";
    // The lambda yields nullopt only when the pointer finds nothing. A decoding failure comes back
    // as a present `Decoded` holding an error, so the two cases stay apart.
    auto read = [&]() -> std::optional<m::Decoded<std::vector<T>>> {
        if (reply.document) {
            auto found = m::find_pointer(m::JsonView(*reply.document), pointer);
            if (!found) return std::nullopt;
            return read_list<T>(*found);
        }
        Json* found = m::find_pointer(reply.value, pointer);
        if (!found) return std::nullopt;
        // The moved-from value belongs to this function's own copy of the reply, so the caller's
        // data is untouched.
        return read_list<T>(std::move(*found));
    }();
    if (!read) {
        // For example, a batch query reply with no "XBFTXORDS" gives an empty vector, while a
        // today's-orders reply without it gives EmptyTargetResponseError.
        if (absent_is_empty) return std::vector<T>{};
        return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    }
    // A list that is present but does not decode becomes a response parse error, never an empty
    // result.
    if (!*read) return Unexpected(read->error().to_response_parse());
    return std::move(**read);
}

// The list of a batch query's reply; an absent one is empty, unless the
// reply's status refuses the query.
template <class T> Result<std::vector<T>> batch_list(transport::Raw reply) {
    // A refusal is reported even when the reply has no list; without this check such a reply would
    // read as an empty list.
    if (auto ok = types::check_batch_refusal(reply); !ok) return Unexpected(std::move(ok.error()));
    return list_at_orders<T>(std::move(reply), true);
}

// Today's order queries always ask for the local current date. Only the optional verb differs
// between the plain and detailed forms.
m::OrderResultRequest today_request(std::optional<std::string> verb) {
    m::OrderResultRequest r;
    r.date = types::today_local_text();
    r.verb = std::move(verb);
    return r;
}

// Renders an optional date the same way as the other debug values, so an absent date still shows
// in the entry line.
std::string debug_date(const std::optional<std::string>& date) { return m::debug_value(date); }

Result<std::vector<m::OrderResult>> order_results(KestalSdk& sdk, m::CoreAccount account, Operation operation,
                                                  std::optional<std::string> verb) {
    KV_LOG(Info, kClient, "[get_order_results] account={}", m::debug_text(account));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    // The request is built inside the lambda, so the verb is moved only when the call builds the
    // request.
    auto reply = timed_call<true>(
        sdk, std::move(account), [&] { return today_request(std::move(verb)); }, operation, "[order_result]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    // An absent list is an error here, unlike in the batch queries.
    return list_at_orders<m::OrderResult>(std::move(*reply), false);
}

// Both quota queries send the same request record built from the symbol and differ only in the
// operation, the debug entry, the timing label and the type that decodes the reply.
template <class T>
Result<T> gauge_query(KestalSdk& sdk, m::CoreAccount account, std::string symbol, Operation operation,
                      std::string_view entry, std::string_view label) {
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    logger::write(logger::Level::Debug, kStockInfoTarget, entry);
    auto reply = timed_call(
        sdk, std::move(account), [&] { return m::MarginLoanQuota{"0", std::move(symbol), "2"}; }, operation,
        label);
    if (!reply) return Unexpected(std::move(reply.error()));
    // `T::from_reply` does all of the decoding; nothing is checked here after the call succeeds.
    return T::from_reply(*reply);
}

}  // namespace

namespace order_result {

Result<std::vector<m::OrderResult>> get_order_results(KestalSdk& sdk, m::CoreAccount account) {
    return order_results(sdk, std::move(account), Operation::GetOrderResults, std::nullopt);
}

Result<std::vector<m::OrderResult>> get_order_results_detail(KestalSdk& sdk, m::CoreAccount account) {
    // The detailed form differs from the plain one only by passing "1" as the verb.
    return order_results(sdk, std::move(account), Operation::GetOrderResultsDetail, "1");
}

Result<std::vector<m::OrderResult>> order_history(KestalSdk& sdk, m::CoreAccount account, std::string start_date,
                                                  std::optional<std::string> end_date) {
    KV_LOG(Info, kClient, "[order_history] account={}, date={}, date1={}", m::debug_text(account), start_date,
           debug_date(end_date));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    // `call_raw` keeps the raw reply, so the list can be read from its document when there is one.
    auto reply = frame::call_raw(
        sdk, std::move(account),
        [&] { return m::OrderHistoryRequest{std::move(start_date), std::move(end_date), 1, 0}; },
        Operation::OrderHistory);
    if (!reply) return Unexpected(std::move(reply.error()));
    return list_at_orders<m::OrderResult>(std::move(*reply), false);
}

Result<std::vector<m::FilledData>> filled_history(KestalSdk& sdk, m::CoreAccount account,
                                                  std::optional<std::string> start_date,
                                                  std::optional<std::string> end_date) {
    KV_LOG(Info, kClient, "[filled] account={}, date={}, date1={}", m::debug_text(account), debug_date(start_date),
           debug_date(end_date));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    // When no start date is given, the fill history starts from today's local date; the end date
    // is passed on as given, absent or not.
    std::string date = start_date ? std::move(*start_date) : types::today_local_text();
    KV_LOG(Info, kOrderResultTarget, "[dealt history] date={}", date);
    // This path uses `call`, whose reply is read as an nlohmann value by `fills_from_reply`.
    auto reply = call(
        sdk, std::move(account), [&] { return m::DealtHistoryRequest{std::move(date), std::move(end_date), 0}; },
        Operation::FilledHistory);
    if (!reply) return Unexpected(std::move(reply.error()));
    return fills_from_reply(*reply);
}

Result<std::vector<m::FilledData>> fills_from_reply(const Json& reply) {
    // A reply that does not read is reported, never taken for "no fills".
    auto block = m::FilledResponse::from_value(reply);
    if (!block) return Unexpected(block.error().to_response_parse());
    // A missing block and a JSON null block are treated alike as an empty target.
    if (!block->XBFTXFILS || block->XBFTXFILS->is_null())
        return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    // The list sits one level down inside the block, at its own "/XBFTXFILS" key.
    const Json* list = m::find_pointer(*block->XBFTXFILS, "/XBFTXFILS");
    if (!list) return Unexpected(SdkError::of(SdkError::Kind::EmptyTargetResponseError));
    auto read = m::FilledData::list_from_value(*list);
    // Entries that do not decode fail the whole reply rather than being skipped.
    if (!read) return Unexpected(read.error().to_response_parse());
    return std::move(*read);
}

}  // namespace order_result

namespace batch {

// Lists the batches of today's local date only.
Result<std::vector<m::BatchResult>> batch_order_lists(KestalSdk& sdk, m::CoreAccount account) {
    KV_LOG(Info, kClient, "[batch order list] account={}", m::debug_text(account));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    auto reply = timed_call<true>(
        sdk, std::move(account),
        [] { return m::BatchOrderListRequest{m::FunctionType::BatchOrderList, types::today_local_text()}; },
        Operation::BatchOrderLists, "[batch_order_list]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    // With no batches, the result is an empty vector unless the reply's status refuses the query.
    return batch_list<m::BatchResult>(std::move(*reply));
}

Result<std::vector<m::OrderResult>> batch_order_detail(KestalSdk& sdk, m::CoreAccount account, m::BatchResult batch) {
    KV_LOG(Info, kClient, "[batch order detail] account={}", m::debug_text(account));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    auto reply = timed_call<true>(
        sdk, std::move(account),
        [&] {
            // The batch was taken by value, so its date and sequence number can be moved into the
            // request.
            return m::BatchOrderDetailRequest{m::FunctionType::BatchOrderDetail, std::move(batch.date),
                                              std::move(batch.batch_seq_no)};
        },
        Operation::BatchOrderDetail, "[batch_order_result]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    // The orders of one batch follow the batch rule: an absent list is empty unless the status
    // refuses the query.
    return batch_list<m::OrderResult>(std::move(*reply));
}

}  // namespace batch

namespace stock_info {

// The margin quota query is `gauge_query` decoded as `MarginShortQuota`.
Result<m::MarginShortQuota> margin_quota(KestalSdk& sdk, m::CoreAccount account, std::string symbol) {
    return gauge_query<m::MarginShortQuota>(sdk, std::move(account), std::move(symbol), Operation::MarginQuota,
                                            "[margin_quota]", "[margin loan quota]: ");
}

// The day-trade and stock-info query uses the same request as the margin query, under its own
// operation.
Result<m::DayTradeStockInfo> daytrade_and_stock_info(KestalSdk& sdk, m::CoreAccount account, std::string symbol) {
    return gauge_query<m::DayTradeStockInfo>(sdk, std::move(account), std::move(symbol),
                                             Operation::DaytradeAndStockInfo, "[daytrade_and_stock_info]",
                                             "[daytrade_and_stock_info]: ");
}

}  // namespace stock_info

}  // namespace sdk_core::kestal::stock
