/*
 * Declares the conditional-order placement methods of the Python `Stock` class. Each method's
 * Python arguments go to a helper that builds a callable for one core condition operation.
 * `placed` runs that callable through `call_core` on the object's SDK and turns the outcome into a
 * result. The single-condition variants wrap their one condition into a one-element vector and
 * reuse the multi-condition helpers, so each pair reaches the same core operation.
 * `declare_condition_placements` registers the whole table on the class spec.
 */
#include "condition_place.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "client_query.hpp"
#include "kestal/kestal_sdk/condition_order.hpp"
#include "method.hpp"
#include "py_condition_inputs.hpp"
#include "py_records.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"
#include "stock.hpp"

namespace kestal_velm {

namespace {

namespace kestal = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
namespace cond = sdk_core::kestal::condition;

using Conditions = std::vector<m::Condition>;
using Child = std::optional<m::TPSLWrapper>;

// One placement under the SDK lock; its GUID as a new ConditionOrderResult.
using Placed = Outcome<m::ConditionOrderResult>;

// Follows the same three cases as `query` in client_query.hpp. No outcome returns null. A core
// error becomes a failure result with the error's display text. On success, the returned value is
// moved into a ConditionOrderResult before it is converted, rather than converted as it stands. A
// failed conversion also returns null.
template <class F> Placed placed(const Stock& self, F&& place) {
    auto outcome = call_core(self.sdk, std::forward<F>(place));
    if (!outcome) return {nullptr};
    if (!*outcome) return {failure_result(outcome->error().display())};
    Ref data = Ref::steal(into_py_object(m::ConditionOrderResult{std::move(**outcome)}));
    if (!data) return {nullptr};
    return {success_result(std::move(data))};
}

// Shared by single_condition, which hands in a one-element vector, and multi_condition, which is
// bound directly. The parameters after self are in the Python argument order declared below.
Placed contract_order(const Stock& self, Account account, std::string start_date, std::string end_date,
                      m::StopSign stop_sign, Conditions conditions, m::ConditionOrder order, Child child_info) {
    return placed(self, [&](kestal::KestalSdk& sdk) {
        return cond::place_contract_order(sdk, core_account(std::move(account)), std::move(start_date),
                                          std::move(end_date), stop_sign, std::move(conditions), std::move(order),
                                          std::move(child_info));
    });
}

// Works as contract_order, with the stop conditions passed between the order and the optional
// child order, which is the same place they hold in the Python arguments.
Placed stop_order(const Stock& self, Account account, std::string start_date, std::string end_date,
                  m::StopSign stop_sign, Conditions conditions, m::ConditionOrder order, Conditions stop_conditions,
                  Child child_info) {
    return placed(self, [&](kestal::KestalSdk& sdk) {
        return cond::condition_stop_order(sdk, core_account(std::move(account)), std::move(start_date),
                                          std::move(end_date), stop_sign, std::move(conditions), std::move(order),
                                          std::move(stop_conditions), std::move(child_info));
    });
}

// Day-trade placements take an end time instead of the start and end dates. `exit` is the Python
// argument named day_trade, and fix_session is an optional passed through unchanged.
Placed day_trade(const Stock& self, Account account, m::StopSign stop_sign, std::string end_time,
                 Conditions conditions, m::ConditionOrder order, m::ConditionDayTrade exit, Child child_info,
                 std::optional<bool> fix_session) {
    return placed(self, [&](kestal::KestalSdk& sdk) {
        return cond::condition_day_trade(sdk, core_account(std::move(account)), stop_sign, std::move(end_time),
                                         std::move(conditions), std::move(order), std::move(exit),
                                         std::move(child_info), fix_session);
    });
}

// Each entry gives the Python method name, the callable, and the argument names in the callable's
// order after self. opt marks the trailing arguments whose parameters are std::optional.
constexpr auto kPlacements = std::tuple{
    method(
        "single_condition",
        [](const Stock& self, Account account, std::string start_date, std::string end_date, m::StopSign stop_sign,
           m::Condition condition, m::ConditionOrder order, Child child_info) {
            // The single condition becomes a one-element Conditions vector, so single_condition
            // and multi_condition reach the same core call.
            return contract_order(self, std::move(account), std::move(start_date), std::move(end_date), stop_sign,
                                  Conditions{std::move(condition)}, std::move(order), std::move(child_info));
        },
        args("account", "start_date", "end_date", "stop_sign", "condition", "order", opt("child_info"))),
    method("multi_condition", &contract_order,
           args("account", "start_date", "end_date", "stop_sign", "conditions", "order", opt("child_info"))),
    method(
        "time_slice_order",
        [](const Stock& self, Account account, std::string start_date, std::string end_date, m::StopSign stop_sign,
           m::SplitDescription split_description, m::ConditionOrder order) {
            // The Python arguments list split_description before order, while the core call takes
            // order first, so the lambda swaps them here.
            return placed(self, [&](kestal::KestalSdk& sdk) {
                return cond::time_slice_order(sdk, core_account(std::move(account)), std::move(start_date),
                                              std::move(end_date), stop_sign, std::move(order),
                                              std::move(split_description));
            });
        },
        args("account", "start_date", "end_date", "stop_sign", "split_description", "order")),
    method(
        "trail_profit",
        [](const Stock& self, Account account, std::string start_date, std::string end_date, m::StopSign stop_sign,
           m::TrailOrder trail_order) {
            return placed(self, [&](kestal::KestalSdk& sdk) {
                return cond::trail_profit(sdk, core_account(std::move(account)), std::move(start_date),
                                          std::move(end_date), stop_sign, std::move(trail_order));
            });
        },
        args("account", "start_date", "end_date", "stop_sign", "trail_order")),
    method(
        "single_condition_day_trade",
        [](const Stock& self, Account account, m::StopSign stop_sign, std::string end_time, m::Condition condition,
           m::ConditionOrder order, m::ConditionDayTrade exit, Child child_info, std::optional<bool> fix_session) {
            // The single condition becomes a one-element Conditions vector, so
            // single_condition_day_trade and multi_condition_day_trade reach the same core call.
            return day_trade(self, std::move(account), stop_sign, std::move(end_time), Conditions{std::move(condition)},
                             std::move(order), std::move(exit), std::move(child_info), fix_session);
        },
        args("account", "stop_sign", "end_time", "condition", "order", "day_trade", opt("child_info"),
             opt("fix_session"))),
    method("multi_condition_day_trade", &day_trade,
           args("account", "stop_sign", "end_time", "conditions", "order", "day_trade", opt("child_info"),
                opt("fix_session"))),
    method(
        "single_condition_stop",
        [](const Stock& self, Account account, std::string start_date, std::string end_date, m::StopSign stop_sign,
           m::Condition condition, m::ConditionOrder order, Conditions stop_conditions, Child child_info) {
            // The one condition is wrapped as a vector, while stop_conditions is already a vector
            // from Python and passes through as given.
            return stop_order(self, std::move(account), std::move(start_date), std::move(end_date), stop_sign,
                              Conditions{std::move(condition)}, std::move(order), std::move(stop_conditions),
                              std::move(child_info));
        },
        args("account", "start_date", "end_date", "stop_sign", "condition", "order", "stop_conditions",
             opt("child_info"))),
    method("multi_condition_stop", &stop_order,
           args("account", "start_date", "end_date", "stop_sign", "conditions", "order", "stop_conditions",
                opt("child_info"))),
};

}  // namespace

// Instantiates declare over the constant table, adding every entry of kPlacements to the class
// spec passed in.
void declare_condition_placements(ClassSpec& stock) { declare<kPlacements>(stock); }

}  // namespace kestal_velm
