/*
 * Declares the conditional-order and trailing-order queries of the Python `Stock` class, plus its
 * cancellation method. Most entries go through `query_method`, which takes the Python account and
 * the listed value types and hands them to a core function after the SDK and the account's core
 * record. The wrappers here fix one stock-only argument, so their signatures match that shape.
 * Cancellation is written out by hand and returns the core's text as the result data.
 */
#include "condition_query.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "client_query.hpp"
#include "kestal/kestal_sdk/condition_query.hpp"
#include "method.hpp"
#include "py_records.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"
#include "stock.hpp"

namespace kestal_velm {

namespace {

namespace kestal = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
namespace condition = sdk_core::kestal::condition;

using Details = kestal::Result<std::vector<m::ConditionDetail>>;

// `Stock` serves stock accounts: the operations that also serve futures and
// options get their flag cleared.
Details stock_condition_order(kestal::KestalSdk& sdk, m::CoreAccount account,
                              std::optional<m::ConditionStatus> status) {
    // Only the account and status come from Python. Fixing the flag here leaves query_method's
    // Values list as just the optional status.
    return condition::get_condition_order(sdk, std::move(account), false, status);
}

Details stock_condition_history(kestal::KestalSdk& sdk, m::CoreAccount account, std::string start_date,
                                std::string end_date, std::optional<m::HistoryStatus> history_type) {
    return condition::get_condition_history(sdk, std::move(account), std::move(start_date), std::move(end_date),
                                            false, history_type);
}

Details stock_trail_order(kestal::KestalSdk& sdk, m::CoreAccount account) {
    return condition::get_trail_order(sdk, std::move(account), false);
}

Details stock_trail_history(kestal::KestalSdk& sdk, m::CoreAccount account, std::string start_date,
                            std::string end_date) {
    return condition::get_trail_history(sdk, std::move(account), std::move(start_date), std::move(end_date), false);
}

using Text = std::string;

// The type list after the core function gives the Python arguments after the account, in order.
// For example, get_condition_history's Text, Text and optional HistoryStatus are start_date,
// end_date and history_type. Core functions used directly, such as get_time_slice_order, take no
// flag.
constexpr auto kConditionQueryCallables = std::tuple{
    query_method<Stock, &condition::get_time_slice_order, Text>("get_time_slice_order", args("account", "batch_no"),
                                                                ""),
    query_method<Stock, &stock_condition_history, Text, Text, std::optional<m::HistoryStatus>>(
        "get_condition_history", args("account", "start_date", "end_date", opt("history_type")), ""),
    query_method<Stock, &stock_condition_order, std::optional<m::ConditionStatus>>(
        "get_condition_order", args("account", opt("condition_status")), ""),
    // The answer is the service's advisory text.
    method(
        "cancel_condition_orders",
        [](const Stock& self, Account account, Text guid) -> PyObject* {
            // Cancellation also passes false for the flag, as the stock wrappers do, together with
            // the given guid.
            auto outcome = call_core(self.sdk, [&](kestal::KestalSdk& sdk) {
                return condition::cancel_condition_orders(sdk, core_account(std::move(account)), std::move(guid),
                                                          false);
            });
            // No outcome returns null, and a core error becomes a failure result with its display
            // text, the same shape query produces.
            if (!outcome) return nullptr;
            if (!*outcome) return failure_result(outcome->error().display());
            // The core's text goes through text_to_py. A failed conversion returns null before any
            // result is built.
            Ref data = Ref::steal(text_to_py(**outcome));
            if (!data) return nullptr;
            return success_result(std::move(data));
        },
        args("account", "guid"))
        .returns("CustomReturnType[str]"),
    query_method<Stock, &stock_trail_order>("get_trail_order", args("account"), ""),
    query_method<Stock, &stock_trail_history, Text, Text>("get_trail_history",
                                                          args("account", "start_date", "end_date"), ""),
    query_method<Stock, &condition::get_condition_order_by_id, Text>("get_condition_order_by_id",
                                                                     args("account", "guid"), ""),
    query_method<Stock, &condition::get_condition_daytrade_by_id, Text>("get_condition_daytrade_by_id",
                                                                        args("account", "guid"), ""),
};

}  // namespace

// Adds every entry of the table to the given class spec, which condition_query.hpp describes as
// the Stock declaration.
void declare_condition_queries(ClassSpec& spec) { declare<kConditionQueryCallables>(spec); }

}  // namespace kestal_velm
