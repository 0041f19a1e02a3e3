#include "kestal/kestal_sdk/condition_order.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestal/kestal_sdk/condition_frame.hpp"
#include "kestal/models/condition/legs.hpp"
#include "kestal/types.hpp"

namespace sdk_core::kestal::condition {

namespace {

namespace m = models;
namespace co = models::condition_order;
namespace build = models::contract_order;
using methods::Operation;
using nlohmann::json;

constexpr std::string_view kConditionalLabel = "Conditional orders";
constexpr std::string_view kTimeSliceLabel = "Time Slice Order condition orders";
constexpr std::uint64_t kConditionalDays = 90;
constexpr std::uint64_t kTimeSliceDays = 180;

// The account is a stock account (AccountTypeError) on a logged-in session
// (NotLoginError), in that order.
Result<void> check_session(const KestalSdk& sdk, const m::CoreAccount& account) {
    if (auto ok = co::check_stock_account(account); !ok) return ok;
    if (auto ok = sdk.ensure_logged_in(); !ok) return Unexpected(std::move(ok.error()));
    return {};
}

// The subscriber of the session's requests. A logout forgets the session
// before the logged-in flag is cleared: without a session record the call
// is refused as not logged in, and nothing is sent.
Result<m::Subscriber> subscriber_of(const KestalSdk& sdk) {
    auto session = sdk.require_session();
    if (!session) return Unexpected(std::move(session.error()));
    const m::PersonalInfo& info = session->get();
    return m::Subscriber{info.ptid, account::login_ip_message(info).value_or(std::string())};
}

template <class T> Result<T> lift(std::expected<T, ContractError> made) {
    if (!made) return Unexpected(std::move(made.error()));
    return std::move(*made);
}

// The dates a placement is valid on, as sent ("%Y/%m/%d").
struct Validity {
    std::string start;
    std::string end;
};

// The caller's dates, the end within `days` of today (the window named
// `label`).
struct Window {
    std::string start_date;
    std::string end_date;
    std::uint64_t days;
    std::string_view label;
};

Result<Validity> validity_of(Window window) {
    auto start = lift(types::normalize_date(std::move(window.start_date)));
    if (!start) return Unexpected(std::move(start.error()));
    auto end = lift(types::check_date_within_days(std::move(window.end_date), window.days, window.label));
    if (!end) return Unexpected(std::move(end.error()));
    return Validity{std::move(*start), std::move(*end)};
}

// What a placement has once its prologue passed: its dates and subscriber.
struct Checked {
    Validity dates;
    m::Subscriber subscriber;
};

// The prologue every placement shares, in its fixed order: the account and
// the session, the placement's own input checks (callables giving
// Result<void>, run in order up to the first failure), the dates (the
// caller's window, or the exchange's day for both without one) and the
// subscriber. Nothing has been built or sent when it fails.
template <class... Checks>
Result<Checked> checked_placement(const KestalSdk& sdk, const m::CoreAccount& account, std::optional<Window> window,
                                  Checks&&... checks) {
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    Result<void> ok;
    if (!(static_cast<bool>(ok = checks()) && ...)) return Unexpected(std::move(ok.error()));
    Result<Validity> dates = [&]() -> Result<Validity> {
        if (window) return validity_of(std::move(*window));
        std::string today = types::today_utc8_text();
        return Validity{today, std::move(today)};
    }();
    if (!dates) return Unexpected(std::move(dates.error()));
    auto subscriber = subscriber_of(sdk);
    if (!subscriber) return Unexpected(std::move(subscriber.error()));
    return Checked{std::move(*dates), std::move(*subscriber)};
}

// Sends the request text under `webapi` and reads the placement's reply.
Result<Guid> place(KestalSdk& sdk, std::string webapi, const json& request, Operation operation,
                   std::string_view label) {
    Command command = set_command(m::ConditionSet{std::move(webapi), request_text(request)}, stock_default());
    auto reply = call(sdk, std::move(command), operation, label);
    if (!reply) return Unexpected(std::move(reply.error()));
    return placement_reply(*reply);
}

// The checks of a take-profit/stop-loss wrapper: at least one leg, Limit
// legs with a price that is a number.
Result<void> check_child(const std::optional<m::TPSLWrapper>& child_info) {
    if (!child_info) return {};
    if (auto ok = build::check_child(*child_info); !ok) return ok;
    return co::check_prices(child_info);
}

}  // namespace

std::expected<m::TPSLWrapper, ContractError> to_contract_tpsl(m::TPSLWrapper wrapper) {
    if (wrapper.end_date) {
        auto date = types::normalize_date(std::move(*wrapper.end_date));
        if (!date) return std::unexpected(std::move(date.error()));
        wrapper.end_date = std::move(*date);
    }
    return wrapper;
}

namespace {

// A parent on the placement's dates: the order triggered by `conditions`.
Result<m::ContractOrder> condition_parent(const Checked& checked, m::StopSign stop_sign,
                                          const std::vector<m::Condition>& conditions, const m::ConditionOrder& order,
                                          const m::CoreAccount& account) {
    return lift(build::condition_request(checked.dates.start, checked.dates.end, stop_sign, conditions, order,
                                         checked.subscriber, account));
}

// The request of a parent with its children: the parent under "sO_P" and,
// with a wrapper, its take-profit/stop-loss child under "sO_C", valid on the
// parent's dates (the wrapper's end date, converted to the slash form, when
// it has one) with the order kind `kind_no`.
Result<json> parent_and_child(const Checked& checked, const m::ContractOrder& parent, const m::ConditionOrder& order,
                              const m::CoreAccount& account, std::optional<m::TPSLWrapper> child_info,
                              std::string kind_no) {
    json request = {{"sO_P", m::serialize(parent)}};
    if (!child_info) return request;
    auto converted = lift(to_contract_tpsl(std::move(*child_info)));
    if (!converted) return Unexpected(std::move(converted.error()));
    auto child = lift(build::tpsl_request(checked.dates.start, checked.dates.end, order, checked.subscriber, account,
                                          *converted, std::move(kind_no)));
    if (!child) return Unexpected(std::move(child.error()));
    request["sO_C"] = m::serialize(*child);
    return request;
}

}  // namespace

Result<Guid> place_contract_order(KestalSdk& sdk, m::CoreAccount account, std::string start_date,
                                  std::string end_date, m::StopSign stop_sign, std::vector<m::Condition> conditions,
                                  m::ConditionOrder order, std::optional<m::TPSLWrapper> child_info) {
    auto checked = checked_placement(
        sdk, account, Window{std::move(start_date), std::move(end_date), kConditionalDays, kConditionalLabel},
        [&] { return co::check_order(order); }, [&] { return check_child(child_info); },
        [&] { return co::check_condition_values(conditions); },
        [&] { return co::check_leg_values(order, child_info); });
    if (!checked) return Unexpected(std::move(checked.error()));

    auto parent = condition_parent(*checked, stop_sign, conditions, order, account);
    if (!parent) return Unexpected(std::move(parent.error()));
    if (!child_info) return place(sdk, "Subscribe", m::serialize(*parent), Operation::MultiCondition, "[place_contract_order]: ");
    auto request =
        parent_and_child(*checked, *parent, order, account, std::move(child_info), build::order_kind_no(order));
    if (!request) return Unexpected(std::move(request.error()));
    return place(sdk, "Subscribe2", *request, Operation::MultiCondition, "[place_contract_order]: ");
}

Result<Guid> condition_stop_order(KestalSdk& sdk, m::CoreAccount account, std::string start_date,
                                  std::string end_date, m::StopSign stop_sign, std::vector<m::Condition> conditions,
                                  m::ConditionOrder order, std::vector<m::Condition> stop_conditions,
                                  std::optional<m::TPSLWrapper> child_info) {
    auto checked = checked_placement(
        sdk, account, Window{std::move(start_date), std::move(end_date), kConditionalDays, kConditionalLabel},
        [&] { return co::check_order(order); }, [&] { return co::check_condition_values(conditions); },
        [&] { return co::check_condition_values(stop_conditions); },
        [&] { return co::check_leg_values(order, child_info); });
    if (!checked) return Unexpected(std::move(checked.error()));

    auto parent = condition_parent(*checked, stop_sign, conditions, order, account);
    if (!parent) return Unexpected(std::move(parent.error()));
    // Here the legs' prices are checked only once the parent is built.
    if (auto ok = check_child(child_info); !ok) return Unexpected(std::move(ok.error()));
    auto request =
        parent_and_child(*checked, *parent, order, account, std::move(child_info), build::order_kind_no(order));
    if (!request) return Unexpected(std::move(request.error()));
    auto stop = condition_parent(*checked, stop_sign, stop_conditions, order, account);
    if (!stop) return Unexpected(std::move(stop.error()));
    stop->set_notify("I");
    (*request)["sO_PEO"] = m::serialize(*stop);
    return place(sdk, "SubscribeAPI", *request, Operation::MultiConditionStop, "[condition_stop_order]: ");
}

Result<Guid> time_slice_order(KestalSdk& sdk, m::CoreAccount account, std::string start_date, std::string end_date,
                              m::StopSign stop_sign, m::ConditionOrder order, m::SplitDescription split_description) {
    auto checked = checked_placement(
        sdk, account, Window{std::move(start_date), std::move(end_date), kTimeSliceDays, kTimeSliceLabel},
        [&] { return co::check_order(order); },
        [&]() -> Result<void> {
            if (auto ok = co::validate(split_description); !ok) return Unexpected(std::move(ok.error()));
            return {};
        },
        [&] { return co::check_text_value(split_description.start_time, "start_time"); });
    if (!checked) return Unexpected(std::move(checked.error()));

    auto po = lift(build::time_slice_request(checked->dates.start, checked->dates.end, stop_sign, split_description,
                                             order, checked->subscriber, account));
    if (!po) return Unexpected(std::move(po.error()));
    const json lots = build::to_json(build::to_stock_lots(split_description));
    const json request = {{"pso", {{"po", m::serialize(*po)}, {"Description", lots}}}};
    return place(sdk, "SplitSmartOrder", request, Operation::TimeSliceOrder, "[condition_single]: ");
}

Result<Guid> condition_day_trade(KestalSdk& sdk, m::CoreAccount account, m::StopSign stop_sign, std::string end_time,
                                 std::vector<m::Condition> conditions, m::ConditionOrder order,
                                 m::ConditionDayTrade day_trade, std::optional<m::TPSLWrapper> child_info,
                                 std::optional<bool> fix_session) {
    // Every part is valid on the exchange's day alone.
    auto checked = checked_placement(
        sdk, account, std::nullopt, [&] { return co::check_order(order); },
        [&] { return check_child(child_info); }, [&] { return co::check_exit_price(day_trade); },
        [&] { return co::check_condition_values(conditions); },
        [&] { return co::check_leg_values(order, child_info); },
        [&] { return co::check_text_value(day_trade.day_trade_end_time, "day_trade_end_time"); });
    if (!checked) return Unexpected(std::move(checked.error()));
    const std::string& today = checked->dates.start;
    const m::Subscriber& subscriber = checked->subscriber;

    auto parent = lift(build::day_trade_parent(today, std::move(end_time), stop_sign, conditions, order, subscriber,
                                               account, day_trade.auto_cancel));
    if (!parent) return Unexpected(std::move(parent.error()));
    auto request = parent_and_child(*checked, *parent, order, account, std::move(child_info), "1209");
    if (!request) return Unexpected(std::move(request.error()));
    auto exit = lift(build::day_trade_exit(today, order, subscriber, account, day_trade));
    if (!exit) return Unexpected(std::move(exit.error()));
    (*request)["sO_DT"] = m::serialize(*exit);
    if (fix_session.value_or(false)) {
        auto fix = lift(build::day_trade_fix_session_exit(today, order, subscriber, account, day_trade));
        if (!fix) return Unexpected(std::move(fix.error()));
        (*request)["sO_DTF"] = m::serialize(*fix);
    }
    return place(sdk, "SubscribeDT", *request, Operation::MultiConditionDayTrade, "[condition_daytrade]: ");
}

Result<Guid> trail_profit(KestalSdk& sdk, m::CoreAccount account, std::string start_date, std::string end_date,
                          m::StopSign stop_sign, m::TrailOrder trail_order) {
    auto checked = checked_placement(
        sdk, account, Window{std::move(start_date), std::move(end_date), kConditionalDays, kConditionalLabel},
        [&] { return co::check(trail_order); });
    if (!checked) return Unexpected(std::move(checked.error()));

    auto request = lift(build::trail_request(checked->dates.start, checked->dates.end, stop_sign, trail_order,
                                             checked->subscriber, account));
    if (!request) return Unexpected(std::move(request.error()));
    return place(sdk, "Subscribe", m::serialize(*request), Operation::TrailProfit, "[trail_profit_order]: ");
}

}  // namespace sdk_core::kestal::condition
