/*
 * Implements the account queries declared in account_query.hpp. Most follow one pattern: log the
 * account, check the session, send a fixed request built by a lambda through timed_call, then hand
 * the reply to a model reader. The two realized queries share realized_reply, which first runs the
 * day-trade query of stock "1101" to learn the business date and then sends it as both dates. The
 * settlement query uses the plain call instead. Failures at any step return at once, so nothing
 * later runs.
 */
#include "kestal/kestal_sdk/account_query.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "foundation/logger.hpp"
#include "kestal/kestal_sdk/query_frame.hpp"
#include "kestal/kestal_sdk/stock_query.hpp"
#include "kestal/methods.hpp"
#include "kestal/models/request_fields.hpp"
#include "kestal/types.hpp"

namespace sdk_core::kestal::stock {
namespace {

namespace m = models;
using frame::call;
using frame::check_session;
using frame::kClient;
using frame::timed_call;
using methods::Operation;
using Json = nlohmann::json;

// The stock whose day-trade reply carries the server's business date.
constexpr std::string_view kBusinessDateSymbol = "1101";

// True only for an SdkError of kind EmptyTargetResponseError; an error of any other type, or any
// other kind, gives false.
bool is_empty_target(const Error& error) {
    const auto* sdk_error = error.get<SdkError>();
    return sdk_error && sdk_error->kind == SdkError::Kind::EmptyTargetResponseError;
}

// The business date is kept beside the reply because the summary reader needs it again, as both
// its start and end date.
struct RealizedReply {
    m::RealizedResponse response;
    std::string business_date;
};

// The realized lines' reply of the business date. The day-trade query that
// gives the date runs first, with its own checks, lines and call; its
// failure is returned before this query logs anything.
Result<RealizedReply> realized_reply(KestalSdk& sdk, m::CoreAccount account, Operation operation) {
    // This query does its own session check and call before this one's log line, so a failure
    // there returns without this query's own log line or check.
    auto info = stock_info::daytrade_and_stock_info(sdk, account, std::string(kBusinessDateSymbol));
    if (!info) return Unexpected(std::move(info.error()));
    const std::string business_date = std::move(info->date);
    KV_LOG(Info, kClient, "[realized gains and loses] account={}", m::debug_text(account));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    // The lambda captures business_date by reference, so it must outlive the call; the same text
    // fills both date fields of the request.
    auto reply = timed_call(
        sdk, std::move(account), [&] { return m::RealizedProfit{"301", "0", "9", business_date, business_date}; },
        operation, "[inventory_stock_detail_result]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    auto response = m::RealizedResponse::from_reply(*reply);
    if (!response) return Unexpected(std::move(response.error()));
    // The date is copied into the result rather than moved, because the lambda above may still
    // refer to it.
    return RealizedReply{std::move(*response), business_date};
}

}  // namespace

namespace inventory {

Result<std::vector<m::Inventory>> inventories(KestalSdk& sdk, m::CoreAccount account) {
    KV_LOG(Info, kClient, "[get inventories] account={}", m::debug_text(account));
    // The session is checked while the account is still here; it is moved into timed_call only
    // afterwards.
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    auto reply = timed_call(
        sdk, std::move(account), [] { return m::InventoryRequest{"0", "0", "IK1SBB"}; }, Operation::Inventories,
        "[inventory_result]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    return m::inventories_from_reply(*reply);
}

Result<std::vector<m::UnrealizedData>> unrealized_gains_and_loses(KestalSdk& sdk, m::CoreAccount account) {
    KV_LOG(Info, kClient, "[unrealized gains and loses] account={}", m::debug_text(account));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    auto reply = timed_call(
        sdk, std::move(account), [] { return m::UnrealizedProfit{"301", "0"}; }, Operation::UnrealizedGainsAndLoses,
        "[inventory_stock_detail_result]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    return m::unrealized_from_reply(*reply);
}

Result<std::vector<m::Realized>> realized_gains_and_loses(KestalSdk& sdk, m::CoreAccount account) {
    // The operation is passed through so the lines query and the summary query go out on their own
    // routes with the same request.
    auto reply = realized_reply(sdk, std::move(account), Operation::RealizedGainsAndLoses);
    if (!reply) return Unexpected(std::move(reply.error()));
    return m::realized_lines(reply->response);
}

Result<std::vector<m::RealizedSummary>> realized_gains_and_loses_summary(KestalSdk& sdk, m::CoreAccount account) {
    auto reply = realized_reply(sdk, std::move(account), Operation::RealizedGainsAndLosesSummary);
    if (!reply) return Unexpected(std::move(reply.error()));
    auto summaries = m::RealizedSummary::from_reply(reply->response, reply->business_date, reply->business_date);
    // An empty-target failure from the summary reader means no summaries and becomes an empty
    // list; every other failure is returned as it is. The lines query does not do this.
    if (!summaries && is_empty_target(summaries.error())) return std::vector<m::RealizedSummary>{};
    return summaries;
}

Result<m::MaintenanceData> maintenance(KestalSdk& sdk, m::CoreAccount account) {
    KV_LOG(Info, kClient, "[maintenance] account={}", m::debug_text(account));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    // Account and branch numbers are copied before the account is moved into timed_call, because
    // the request lambda and from_reply both need them afterwards.
    std::string account_no = account.account;
    std::string branch_no = account.branch_no;
    auto reply = timed_call(
        sdk, std::move(account), [&] { return m::MaintenanceNew{"0", "1001", "0", account_no}; },
        Operation::Maintenance, "[maintenance]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    auto block = m::MaintenanceNewResponse::from_value(std::move(*reply));
    // A reply without the expected block is reported as "Empty response"; the reader's own error
    // text is dropped.
    if (!block) return Unexpected(Error::message("Empty response"));
    return m::MaintenanceData::from_reply(std::move(block->XPXFIAST), std::move(account_no), std::move(branch_no),
                                          types::today_local_text());
}

Result<m::BankRemain> bank_remain(KestalSdk& sdk, m::CoreAccount account) {
    KV_LOG(Info, kClient, "[bank remain] account={}", m::debug_text(account));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    auto reply = timed_call(
        sdk, std::move(account), [] { return m::BankRemainRequest{"0", "-"}; }, Operation::BankRemain,
        "[bank remain]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    auto balance = m::BankRemain::from_reply(*reply);
    // The reader's failure reaches the caller as its text alone.
    if (!balance) return Unexpected(Error::message(balance.error().display()));
    return balance;
}

}  // namespace inventory

namespace order_result {

Result<m::SettlementData> query_settlement(KestalSdk& sdk, m::CoreAccount account, std::string range) {
    KV_LOG(Info, kClient, "[query_settlement] account={}, range={}", m::debug_text(account), m::debug_value(range));
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    auto reply = call(
        sdk, std::move(account),
        [&] { return m::QuerySettlementsRequest{"300", "0", range == "3d" ? "5" : "0"}; },
        Operation::QuerySettlement);
    if (!reply) return Unexpected(std::move(reply.error()));
    auto block = m::SettlementResponse::from_value(std::move(*reply));
    // Only the reader's message text reaches the caller, wrapped as a plain message error.
    if (!block) return Unexpected(Error::message(std::move(block.error().message)));
    return m::SettlementData::from_reply(std::move(block->XBBOPACCS));
}

}  // namespace order_result

}  // namespace sdk_core::kestal::stock
