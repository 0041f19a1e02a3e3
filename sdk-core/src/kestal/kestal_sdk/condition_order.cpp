#include "kestal/kestal_sdk/condition_order.hpp"

#include <string_view>
#include <utility>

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

Result<std::string> start_date_of(std::string date) { return lift(types::normalize_date(std::move(date))); }

Result<std::string> end_date_of(std::string date, std::uint64_t days, std::string_view label) {
    return lift(types::check_date_within_days(std::move(date), days, label));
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

// The child of a parent, from the wrapper converted to the slash date form.
Result<m::ContractOrder> child_request(const std::string& start, const std::string& end, const m::ConditionOrder& order,
                                       const m::Subscriber& subscriber, const m::CoreAccount& account,
                                       m::TPSLWrapper wrapper, std::string kind_no) {
    auto converted = lift(to_contract_tpsl(std::move(wrapper)));
    if (!converted) return Unexpected(std::move(converted.error()));
    return lift(build::tpsl_request(start, end, order, subscriber, account, *converted, std::move(kind_no)));
}

}  // namespace

Result<Guid> place_contract_order(KestalSdk& sdk, m::CoreAccount account, std::string start_date,
                                  std::string end_date, m::StopSign stop_sign, std::vector<m::Condition> conditions,
                                  m::ConditionOrder order, std::optional<m::TPSLWrapper> child_info) {
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_order(order); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = check_child(child_info); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_condition_values(conditions); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_leg_values(order, child_info); !ok) return Unexpected(std::move(ok.error()));
    auto start = start_date_of(std::move(start_date));
    if (!start) return Unexpected(std::move(start.error()));
    auto end = end_date_of(std::move(end_date), kConditionalDays, kConditionalLabel);
    if (!end) return Unexpected(std::move(end.error()));
    auto subscriber = subscriber_of(sdk);
    if (!subscriber) return Unexpected(std::move(subscriber.error()));

    auto parent = lift(build::condition_request(*start, *end, stop_sign, conditions, order, *subscriber, account));
    if (!parent) return Unexpected(std::move(parent.error()));
    if (!child_info) return place(sdk, "Subscribe", m::serialize(*parent), Operation::MultiCondition, "[place_contract_order]: ");

    auto child = child_request(*start, *end, order, *subscriber, account, std::move(*child_info),
                               build::order_kind_no(order));
    if (!child) return Unexpected(std::move(child.error()));
    const json request = {{"sO_P", m::serialize(*parent)}, {"sO_C", m::serialize(*child)}};
    return place(sdk, "Subscribe2", request, Operation::MultiCondition, "[place_contract_order]: ");
}

Result<Guid> condition_stop_order(KestalSdk& sdk, m::CoreAccount account, std::string start_date,
                                  std::string end_date, m::StopSign stop_sign, std::vector<m::Condition> conditions,
                                  m::ConditionOrder order, std::vector<m::Condition> stop_conditions,
                                  std::optional<m::TPSLWrapper> child_info) {
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_order(order); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_condition_values(conditions); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_condition_values(stop_conditions); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_leg_values(order, child_info); !ok) return Unexpected(std::move(ok.error()));
    auto start = start_date_of(std::move(start_date));
    if (!start) return Unexpected(std::move(start.error()));
    auto end = end_date_of(std::move(end_date), kConditionalDays, kConditionalLabel);
    if (!end) return Unexpected(std::move(end.error()));
    auto subscriber = subscriber_of(sdk);
    if (!subscriber) return Unexpected(std::move(subscriber.error()));

    auto parent = lift(build::condition_request(*start, *end, stop_sign, conditions, order, *subscriber, account));
    if (!parent) return Unexpected(std::move(parent.error()));
    json request = {{"sO_P", m::serialize(*parent)}};
    if (child_info) {
        if (auto ok = check_child(child_info); !ok) return Unexpected(std::move(ok.error()));
        auto child = child_request(*start, *end, order, *subscriber, account, std::move(*child_info),
                                   build::order_kind_no(order));
        if (!child) return Unexpected(std::move(child.error()));
        request["sO_C"] = m::serialize(*child);
    }
    auto stop = lift(build::condition_request(*start, *end, stop_sign, stop_conditions, order, *subscriber, account));
    if (!stop) return Unexpected(std::move(stop.error()));
    stop->set_notify("I");
    request["sO_PEO"] = m::serialize(*stop);
    return place(sdk, "SubscribeAPI", request, Operation::MultiConditionStop, "[condition_stop_order]: ");
}

Result<Guid> time_slice_order(KestalSdk& sdk, m::CoreAccount account, std::string start_date, std::string end_date,
                              m::StopSign stop_sign, m::ConditionOrder order, m::SplitDescription split_description) {
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_order(order); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::validate(split_description); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_text_value(split_description.start_time, "start_time"); !ok)
        return Unexpected(std::move(ok.error()));
    const m::SplitDescription lots = build::to_stock_lots(split_description);
    auto start = start_date_of(std::move(start_date));
    if (!start) return Unexpected(std::move(start.error()));
    auto end = end_date_of(std::move(end_date), kTimeSliceDays, kTimeSliceLabel);
    if (!end) return Unexpected(std::move(end.error()));
    auto subscriber = subscriber_of(sdk);
    if (!subscriber) return Unexpected(std::move(subscriber.error()));

    auto po = lift(build::time_slice_request(*start, *end, stop_sign, split_description, order, *subscriber, account));
    if (!po) return Unexpected(std::move(po.error()));
    const json request = {{"pso", {{"po", m::serialize(*po)}, {"Description", build::to_json(lots)}}}};
    return place(sdk, "SplitSmartOrder", request, Operation::TimeSliceOrder, "[condition_single]: ");
}

Result<Guid> condition_day_trade(KestalSdk& sdk, m::CoreAccount account, m::StopSign stop_sign, std::string end_time,
                                 std::vector<m::Condition> conditions, m::ConditionOrder order,
                                 m::ConditionDayTrade day_trade, std::optional<m::TPSLWrapper> child_info,
                                 std::optional<bool> fix_session) {
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_order(order); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = check_child(child_info); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_exit_price(day_trade); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_condition_values(conditions); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_leg_values(order, child_info); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check_text_value(day_trade.day_trade_end_time, "day_trade_end_time"); !ok)
        return Unexpected(std::move(ok.error()));
    // One date for every part: the exchange's day.
    const std::string today = types::today_utc8_text();
    auto subscriber = subscriber_of(sdk);
    if (!subscriber) return Unexpected(std::move(subscriber.error()));

    auto parent = lift(build::day_trade_parent(today, std::move(end_time), stop_sign, conditions, order, *subscriber,
                                               account, day_trade.auto_cancel));
    if (!parent) return Unexpected(std::move(parent.error()));
    json request = {{"sO_P", m::serialize(*parent)}};
    if (child_info) {
        auto child = child_request(today, today, order, *subscriber, account, std::move(*child_info), "1209");
        if (!child) return Unexpected(std::move(child.error()));
        request["sO_C"] = m::serialize(*child);
    }
    auto exit = lift(build::day_trade_exit(today, order, *subscriber, account, day_trade));
    if (!exit) return Unexpected(std::move(exit.error()));
    request["sO_DT"] = m::serialize(*exit);
    if (fix_session.value_or(false)) {
        auto fix = lift(build::day_trade_fix_session_exit(today, order, *subscriber, account, day_trade));
        if (!fix) return Unexpected(std::move(fix.error()));
        request["sO_DTF"] = m::serialize(*fix);
    }
    return place(sdk, "SubscribeDT", request, Operation::MultiConditionDayTrade, "[condition_daytrade]: ");
}

Result<Guid> trail_profit(KestalSdk& sdk, m::CoreAccount account, std::string start_date, std::string end_date,
                          m::StopSign stop_sign, m::TrailOrder trail_order) {
    if (auto ok = check_session(sdk, account); !ok) return Unexpected(std::move(ok.error()));
    if (auto ok = co::check(trail_order); !ok) return Unexpected(std::move(ok.error()));
    auto start = start_date_of(std::move(start_date));
    if (!start) return Unexpected(std::move(start.error()));
    auto end = end_date_of(std::move(end_date), kConditionalDays, kConditionalLabel);
    if (!end) return Unexpected(std::move(end.error()));
    auto subscriber = subscriber_of(sdk);
    if (!subscriber) return Unexpected(std::move(subscriber.error()));

    auto request = lift(build::trail_request(*start, *end, stop_sign, trail_order, *subscriber, account));
    if (!request) return Unexpected(std::move(request.error()));
    return place(sdk, "Subscribe", m::serialize(*request), Operation::TrailProfit, "[trail_profit_order]: ");
}

}  // namespace sdk_core::kestal::condition
