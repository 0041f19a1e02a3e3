/*
 * Cancels conditional orders and queries conditional, time-slice, day-trade and trailing-profit
 * orders by filling a JSON request and sending it as compact text inside a set or get envelope to
 * the conditional-order service. Each public function checks its preconditions first, and only
 * then builds and sends anything. Every query goes through `query`, which picks the common part,
 * sends one call, takes the reply's "RESPONSE" and decodes a list of order details. The by-id and
 * time-slice lookups then pass that list through `own_orders`.
 */
#include "kestal/kestal_sdk/condition_query.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kestal/kestal_sdk/condition_frame.hpp"
#include "kestal/methods.hpp"
#include "kestal/models/condition/replies.hpp"
#include "kestal/types.hpp"

namespace sdk_core::kestal::condition {
namespace {

namespace m = models;
using methods::Operation;
using Json = nlohmann::json;

// The channel under which conditional orders are placed, and so cancelled.
constexpr std::string_view kCancelChannel = "32802";
// The order kinds of trailing-profit orders.
constexpr std::string_view kStockTrailKind = "1208";
constexpr std::string_view kFutOptTrailKind = "2205";

// The account kind the flag asks for (AccountTypeError), on a logged-in
// session (NotLoginError), checked in that order.
Result<void> check_kind_and_login(const KestalSdk& sdk, const m::CoreAccount& account, bool futopt) {
    // Compares the type against the exact strings "futopt" and "stock", so any other type fails. A
    // stock account asked for with `futopt` set fails here, even on a logged-in session.
    if (account.account_type != (futopt ? "futopt" : "stock"))
        return Unexpected(SdkError::of(SdkError::Kind::AccountTypeError));
    if (!sdk.logged_in()) return Unexpected(SdkError::of(SdkError::Kind::NotLoginError));
    return {};
}

// Used by the lookups by batch number or GUID, which take any account type.
Result<void> check_login(const KestalSdk& sdk) {
    if (!sdk.logged_in()) return Unexpected(SdkError::of(SdkError::Kind::NotLoginError));
    return {};
}

// The reply's "RESPONSE", moved out of it (a query's list can be long);
// null when the reply is no object or has none.
Json take_response(Json reply) {
    if (reply.is_object()) {
        // Taking a mutable reference lets the member be moved out below instead of copying a long
        // list.
        auto& entries = reply.get_ref<Json::object_t&>();
        if (auto it = entries.find("RESPONSE"); it != entries.end()) return std::move(it->second);
    }
    // The decoder then decides what a null means.
    return nullptr;
}

// A query: the request object as compact text under its query code, the
// common part its route picks for the account, the orders of the reply.
Result<std::vector<m::ConditionDetail>> query(KestalSdk& sdk, const m::CoreAccount& account, Operation operation,
                                              std::string code, const Json& request, std::string_view label) {
    // The route of the operation and the account type choose the common part. When they yield
    // none, the stock default is sent instead.
    auto common = methods::common_part(methods::route(operation), sdk.stock_common(), account.account_type)
                      .value_or(stock_default());
    auto reply = call(sdk, get_command(m::ConditionGet{std::move(code), request_text(request)}, std::move(common)),
                      operation, label);
    // Transport and service errors pass through unchanged. Only a reply that fails to decode
    // becomes a decode failure.
    if (!reply) return Unexpected(std::move(reply.error()));
    auto result = m::ConditionDetailResult::from_value(take_response(std::move(*reply)));
    if (!result) return Unexpected(m::decode_failure(std::move(result.error())));
    return std::move(*result).into_result();
}

// Keeps the orders of the account's own number, byte for byte, in order.
Result<std::vector<m::ConditionDetail>> own_orders(Result<std::vector<m::ConditionDetail>> listed,
                                                   const m::CoreAccount& account) {
    // An error passes through untouched. Entries whose account differs in any byte are removed,
    // and the rest keep their order.
    if (listed) std::erase_if(*listed, [&](const m::ConditionDetail& d) { return d.account != account.account; });
    return listed;
}

// Builds a query code from the status's enumerator value plus one, padded to two digits. Absent
// gives "QCT01", an enumerator of value 2 gives "QCT03", and 99 gives "QCT100", which is not cut
// to two digits.
template <class E> std::string status_code(std::string_view prefix, std::optional<E> status) {
    const auto n = status ? static_cast<unsigned>(*status) : 0u;
    return fmt::format("{}{:02}", prefix, n + 1);
}

// The market letter sent for futures/options ("F") or stock ("T").
std::string_view market_type(bool futopt) { return futopt ? "F" : "T"; }

}  // namespace

Result<std::string> cancel_condition_orders(KestalSdk& sdk, m::CoreAccount account, std::string guid, bool futopt) {
    // Checks are made in this order: account kind, then login, then session record. The first
    // failure is returned.
    if (auto ok = check_kind_and_login(sdk, account, futopt); !ok) return Unexpected(std::move(ok.error()));
    // A set flag without a session record (so without a user to cancel as)
    // is refused like no login, before anything is sent.
    auto session = sdk.require_session();
    if (!session) return Unexpected(std::move(session.error()));
    // The user is the session's ptid, so a cancel always runs as the logged-in user, whatever
    // account is passed.
    const Json request = {{"cancelCH", kCancelChannel}, {"cancelUser", session->get().ptid}, {"guid", std::move(guid)}};
    // The session's own common part, clerk included.
    auto reply = call(sdk, set_command(m::ConditionSet{"CancelSubScribe", request_text(request)}, sdk.stock_common()),
                      Operation::CancelConditionOrders, "[cancel_condition_order]: ");
    if (!reply) return Unexpected(std::move(reply.error()));
    // The reply's "RESPONSE" decodes into the cancel result, whose `into_result` gives the service
    // text or its refusal.
    auto result = m::CancelResult::from_value(take_response(std::move(*reply)));
    if (!result) return Unexpected(m::decode_failure(std::move(result.error())));
    return std::move(*result).into_result();
}

Result<std::vector<m::ConditionDetail>> get_condition_order(KestalSdk& sdk, m::CoreAccount account, bool futopt,
                                                            std::optional<m::ConditionStatus> status) {
    if (auto ok = check_kind_and_login(sdk, account, futopt); !ok) return Unexpected(std::move(ok.error()));
    // The request's keys are listed in sorted order. The account number and branch fill "acno" and
    // "unit".
    const Json request = {{"acno", account.account}, {"marketType", market_type(futopt)}, {"orderBy", ""},
                          {"orderKindNo", "0"},      {"telno", "0"},                     {"unit", account.branch_no}};
    // The status picks the "QCT" code; the request body is the same for every status.
    return query(sdk, account, Operation::GetConditionOrder, status_code("QCT", status), request,
                 "[query_condition_order]: ");
}

Result<std::vector<m::ConditionDetail>> get_condition_history(KestalSdk& sdk, m::CoreAccount account,
                                                              std::string start_date, std::string end_date,
                                                              bool futopt,
                                                              std::optional<m::HistoryStatus> history_type) {
    if (auto ok = check_kind_and_login(sdk, account, futopt); !ok) return Unexpected(std::move(ok.error()));
    // The start date is normalized and checked before the end date, so with both bad, the start's
    // error is returned.
    auto start = types::normalize_date(std::move(start_date));
    if (!start) return Unexpected(start.error());
    auto end = types::normalize_date(std::move(end_date));
    if (!end) return Unexpected(end.error());
    // Both dates are sent in their normalized form; no order between them is enforced.
    const Json request = {{"acno", account.account}, {"endDate", *end},  {"marketType", market_type(futopt)},
                          {"orderBy", ""},           {"stDate", *start}, {"telno", "0"},
                          {"unit", account.branch_no}};
    // The history type picks the "QCH" code as `status_code` does.
    return query(sdk, account, Operation::GetConditionHistory, status_code("QCH", history_type), request,
                 "[query_condition_history_all]: ");
}

Result<std::vector<m::ConditionDetail>> get_time_slice_order(KestalSdk& sdk, m::CoreAccount account,
                                                             std::string batch_no) {
    // Only login is checked; the account's type still chooses the common part inside `query`.
    if (auto ok = check_login(sdk); !ok) return Unexpected(std::move(ok.error()));
    const Json request = {{"batchNo", std::move(batch_no)}};
    // A batch may list orders of other accounts, so the result is filtered to this account's
    // number.
    return own_orders(
        query(sdk, account, Operation::GetTimeSliceOrder, "QByBatchNo", request, "[query_time_slice_order]: "),
        account);
}

Result<std::vector<m::ConditionDetail>> get_condition_order_by_id(KestalSdk& sdk, m::CoreAccount account,
                                                                  std::string guid) {
    // Only login is checked, as for time-slice lookups.
    if (auto ok = check_login(sdk); !ok) return Unexpected(std::move(ok.error()));
    // "null" is the text the service takes for "no day-trade GUID".
    const Json request = {{"dtfguid", "null"}, {"dtguid", "null"}, {"guid", std::move(guid)}};
    // The reply is filtered to this account's number, so another account's GUID yields an empty
    // list, not an error.
    return own_orders(query(sdk, account, Operation::GetConditionOrderById, "QByGuid", request, "[query by guid]: "),
                      account);
}

Result<std::vector<m::ConditionDetail>> get_condition_daytrade_by_id(KestalSdk& sdk, m::CoreAccount account,
                                                                     std::string guid) {
    // Only login is checked; the reply is filtered like the other GUID lookups.
    if (auto ok = check_login(sdk); !ok) return Unexpected(std::move(ok.error()));
    const Json request = {{"guid", std::move(guid)}};
    return own_orders(
        query(sdk, account, Operation::GetConditionDaytradeById, "QByGuidDT", request, "[query_condition_order]: "),
        account);
}

Result<std::vector<m::ConditionDetail>> get_trail_order(KestalSdk& sdk, m::CoreAccount account, bool futopt) {
    if (auto ok = check_kind_and_login(sdk, account, futopt); !ok) return Unexpected(std::move(ok.error()));
    // The order kind sent depends only on `futopt`, matching the market letter.
    const Json request = {{"acno", account.account},
                          {"marketType", market_type(futopt)},
                          {"orderKindNo", futopt ? kFutOptTrailKind : kStockTrailKind},
                          {"telno", "0"},
                          {"unit", account.branch_no}};
    // Current trailing orders use a fixed query code, with no status choice.
    return query(sdk, account, Operation::GetTrailOrder, "QMT01", request, "[query_trail_order]: ");
}

Result<std::vector<m::ConditionDetail>> get_trail_history(KestalSdk& sdk, m::CoreAccount account,
                                                          std::string start_date, std::string end_date, bool futopt) {
    if (auto ok = check_kind_and_login(sdk, account, futopt); !ok) return Unexpected(std::move(ok.error()));
    // As in condition history, the start is checked before the end, and the range is not checked.
    auto start = types::normalize_date(std::move(start_date));
    if (!start) return Unexpected(start.error());
    auto end = types::normalize_date(std::move(end_date));
    if (!end) return Unexpected(end.error());
    const Json request = {{"acno", account.account}, {"endDate", *end}, {"marketType", market_type(futopt)},
                          {"stDate", *start},        {"telno", "0"},    {"unit", account.branch_no}};
    return query(sdk, account, Operation::GetTrailHistory, "QMH01", request, "[query_trail_order_history]: ");
}

}  // namespace sdk_core::kestal::condition
