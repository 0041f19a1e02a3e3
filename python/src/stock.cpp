/*
 * Defines the Python class `Stock`, whose methods place, change, cancel and query stock orders
 * through the shared core SDK. Each single or batch order change goes the same way: its
 * declaration turns the Python arguments into core records while the interpreter lock is held,
 * then hands a send step and a reply reader to `change_orders`. `change_orders` runs both without
 * the interpreter lock and turns the outcome into a Result object. Queries go through
 * `query_method`, and two builder methods make the modify records that the change methods take.
 * `PyClass<Stock>::spec` gathers these declarations, along with the condition placements and
 * condition queries, into one class declaration.
 */
#include "stock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "kestal/kestal_sdk/stock_order.hpp"
#include "kestal/kestal_sdk/stock_query.hpp"
#include "client_query.hpp"
#include "condition_place.hpp"
#include "condition_query.hpp"
#include "method.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"
#include "py_records.hpp"

namespace kestal_velm {

namespace {

namespace kestal = sdk_core::kestal;
namespace m = sdk_core::kestal::models;
namespace stock = sdk_core::kestal::stock;

// Takes the order by value and moves its text fields into the core order. The caller's `Order` is
// consumed, so the core record costs no extra copy of those strings.
m::StockOrder core_order(Order o) {
    return m::StockOrder::make(o.buy_sell, std::move(o.symbol), std::move(o.price), o.quantity, o.market_type,
                               o.price_type, o.time_in_force, o.order_type, std::move(o.user_def));
}

// The reader's result type picks the overload: a single order record becomes one object, a vector
// becomes a list. An allocation failure in either one is set as the internal failure.
PyObject* result_object(m::OrderResult&& order) { return into_py_object(std::move(order)); }
PyObject* result_object(std::vector<m::OrderResult>&& orders) { return vec_into_py_list(std::move(orders)); }

// The road of the eight order-changing calls. Without the interpreter lock:
// `send` runs under the SDK lock and returns the reply channel; the reply is
// awaited with no lock held, checked, timed ("[<name>]: <elapsed>" at Info to
// the client log) and read with `read`. Pushed notices about the order can
// reach their callables meanwhile. The result becomes Python objects once
// the interpreter lock is back. The record is read from the reply as it
// arrived (a parsed document), with no conversion on the way.
template <class Send, class Read,
          class Value = typename std::invoke_result_t<Read, const sdk_core::transport::Raw&>::value_type>
Outcome<Value> change_orders(const Stock& self, std::string_view name, Send&& send, Read&& read) {
    // Stays empty only when the SDK lock was broken, so that `with_lock` returned nullopt. This
    // lets the code after the scope tell a broken lock apart from a core error held inside the
    // Result.
    std::optional<kestal::Result<Value>> outcome;
    {
        // Sending, waiting and reading all run in this scope without the interpreter lock. No
        // Python object may be touched here, which is why the account and the change were already
        // C++ values before the scope.
        WithoutGil nogil;
        // The clock starts before the SDK lock is sought. The logged time therefore includes
        // waiting for the lock as well as waiting for the reply.
        const auto start = std::chrono::steady_clock::now();
        // Read under the SDK lock together with the send. It is then used for the wait after that
        // lock is released.
        std::chrono::nanoseconds timeout{};
        // The SDK lock is held only while the request goes out. The reply is awaited after the
        // lock is released, so other calls can use the SDK while this one waits.
        auto pending = self.sdk->with_lock([&](kestal::KestalSdk& sdk) {
            timeout = sdk.call_timeout();
            return std::forward<Send>(send)(sdk);
        });
        // Two layers: the optional is empty on a broken lock, and the inner Result holds a send
        // failure or the reply channel.
        if (pending) {
            if (!*pending) {
                outcome.emplace(kestal::Unexpected(std::move(pending->error())));
            } else if (auto reply = kestal::wait_raw_reply(**pending, timeout); !reply) {
                outcome.emplace(kestal::Unexpected(std::move(reply.error())));
            } else {
                // Only a successful reply is timed and logged; send and wait failures reach the
                // caller without a log line.
                KV_LOG(Info, "client", "[{}]: {}", name,
                       sdk_core::foundation::duration_text(std::chrono::steady_clock::now() - start));
                // The reader checks the reply itself, so a reply that arrived can still give an
                // error Result here.
                outcome.emplace(read(*reply));
            }
        }
    }
    // `raise_internal` always returns null, so the Outcome carries no data and the internal
    // failure is set.
    if (!outcome) return {raise_internal(kBrokenSdkLock)};
    // A core error is not a Python exception: it comes back as a failure Result carrying the
    // error's display text.
    if (!*outcome) return {failure_result(outcome->error().display())};
    // A null here means the record could not become an object; `result_object` has already set the
    // internal failure.
    Ref data = Ref::steal(result_object(std::move(**outcome)));
    if (!data) return {nullptr};
    return {success_result(std::move(data))};
}

// A change made by a builder, or its refusal as ValueError.
template <class T> PyObject* built(kestal::Result<T> made) {
    if (!made) return raise(PyExc_ValueError, made.error().display());
    return into_py_object<T>(std::move(*made));
}

// The docstrings of the methods, handed to their declarations in `kStockCallables`. Each names the
// arguments by the same Python parameter names that its declaration binds.
constexpr const char* kPlaceOrderDoc =
    "Send in a new order\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account to trade in\n"
    "py_order ( Order ) : the order\n"
    "unblock ( bool ) : send in unblock mode ( if using unblock mode, the order result may not contain whole "
    "information.)\n"
    "\n"
    "Return:\n"
    "A Result whose data is the OrderResult of the order.";

constexpr const char* kCancelOrderDoc =
    "Cancel an active order\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account of the order\n"
    "order_res ( OrderResult ) : the order to cancel\n"
    "unblock ( bool ) : send in unblock mode\n"
    "\n"
    "Return:\n"
    "A Result whose data is the OrderResult of the cancelled order.";

constexpr const char* kModifyPriceDoc =
    "Modify order price\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account of the order\n"
    "order_res ( ModifyPrice ) : the change, from make_modify_price_obj()\n"
    "unblock ( bool ) : send in unblock mode\n"
    "\n"
    "Return:\n"
    "A Result whose data is the OrderResult of the changed order.";

constexpr const char* kModifyQuantityDoc =
    "Modify order quantity\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account of the order\n"
    "order_res ( ModifyQuantity ) : the change, from make_modify_quantity_obj()\n"
    "unblock ( bool ) : send in unblock mode\n"
    "\n"
    "Return:\n"
    "A Result whose data is the OrderResult of the changed order.";

constexpr const char* kMakeModifyPriceDoc =
    "Set price change for order\n"
    "\n"
    "Args:\n"
    "order ( OrderResult ) : the order to change\n"
    "price ( string ) : the new price\n"
    "price_type ( PriceType ) : the new price type ( Limit when only a price is given )\n"
    "\n"
    "Return:\n"
    "A ModifyPrice for modify_price() or batch_modify_price().";

constexpr const char* kMakeModifyQuantityDoc =
    "Set quantity change for order\n"
    "\n"
    "Args:\n"
    "order ( OrderResult ) : the order to change\n"
    "quantity ( int ) : the new quantity\n"
    "\n"
    "Return:\n"
    "A ModifyQuantity for modify_quantity() or batch_modify_quantity().";

constexpr const char* kBatchPlaceOrderDoc =
    "Send in a new batch order\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account to trade in\n"
    "orders ( list[Order] ) : at most 100 orders\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of OrderResult, one per order.";

constexpr const char* kBatchModifyQuantityDoc =
    "Batch modify order quantity\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account of the orders\n"
    "orders ( list[ModifyQuantity] ) : at most 100 changes\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of OrderResult, one per change.";

constexpr const char* kBatchModifyPriceDoc =
    "Batch Modify order price\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account of the orders\n"
    "orders ( list[ModifyPrice] ) : at most 100 changes\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of OrderResult, one per change.";

constexpr const char* kBatchCancelOrderDoc =
    "Batch cancel  active order\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account of the orders\n"
    "orders ( list[OrderResult] ) : at most 100 orders to cancel\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of OrderResult, one per order.";

constexpr const char* kGetOrderResultsDoc =
    "Get today\u2019s all orders; active, canceled, or filled.\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of OrderResult.";

constexpr const char* kGetOrderResultsDetailDoc =
    "Get today\u2019s all orders; active, canceled, or filled (include order process).\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of OrderResult, each with its details.";

constexpr const char* kOrderHistoryDoc =
    "Retrieve order in the record\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "start_date ( string ) : first day, as YYYYMMDD\n"
    "end_date ( string ) : last day, as YYYYMMDD\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of OrderResult.";

constexpr const char* kFilledHistoryDoc =
    "Retrieve filled data in the record\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "start_date ( string ) : first day, as YYYYMMDD ( today when not given )\n"
    "end_date ( string ) : last day, as YYYYMMDD\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of FilledData.";

constexpr const char* kBatchOrderListsDoc =
    "Get batch order record list\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of BatchResult of today.";

constexpr const char* kBatchOrderDetailDoc =
    "Check execution status of  batch list\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "batch ( BatchResult ) : a batch from batch_order_lists()\n"
    "\n"
    "Return:\n"
    "A Result whose data is the list of OrderResult of the batch.";

constexpr const char* kMarginQuotaDoc =
    "Check available margin quota\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "symbol ( string ) : the stock\n"
    "\n"
    "Return:\n"
    "A Result whose data is the MarginShortQuota of the stock.";

constexpr const char* kDaytradeAndStockInfoDoc =
    "Check available day trade quota and pre-collected information\n"
    "\n"
    "Args:\n"
    "account ( Account ) : the account\n"
    "symbol ( string ) : the stock\n"
    "\n"
    "Return:\n"
    "A Result whose data is the DayTradeStockInfo of the stock.";

// What the core takes for what Python gave: an `Order` becomes a new stock
// order; every other record is taken as it is.
m::StockOrder to_core(Order o) { return core_order(std::move(o)); }
// Reserves the exact count up front, then moves each order into its core form, in order. The
// caller's vector is left holding moved-from orders.
std::vector<m::StockOrder> to_core(std::vector<Order> orders) {
    std::vector<m::StockOrder> core;
    core.reserve(orders.size());
    for (Order& o : orders) core.push_back(core_order(std::move(o)));
    return core;
}
// Any other type passes through unchanged. The non-template overloads above win for `Order` and
// `std::vector<Order>`, because a plain function beats a template on an exact match.
template <class T> T to_core(T value) { return value; }

// A method name as a template argument.
template <std::size_t N> struct Name {
    // Holds the literal with its terminating NUL, and `N` counts that NUL. For "place_order", N is
    // 12, and `text` can be passed on as a C string.
    char text[N];
    // Not explicit and constexpr, so a string literal can stand directly as the template argument,
    // with `N` deduced from the literal.
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
    // Drops the NUL: for "place_order" the view is 11 characters long. This is the name that
    // `change_orders` logs.
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The declaration of a single order change: Python passes the account, the
// change (`Given`) and `unblock`; the reply's order record comes back.
template <Name Called, auto Operation, class Given, class... D>
constexpr auto change_method(Parameters<D...> params, const char* doc) {
    // `unblock` is optional, so Python may leave it out; `value_or(false)` then sends in blocking
    // mode.
    return method(
        Called.text,
        [](const Stock& self, Account account, Given given, std::optional<bool> unblock) {
            // The change becomes a core record here, before `change_orders` gives up the
            // interpreter lock.
            auto change = to_core(std::move(given));
            return change_orders(
                self, Called.view(),
                [&](kestal::KestalSdk& sdk) {
                    // Runs inside `with_lock`, without the interpreter lock. The account and the
                    // change are moved into the core call, which relies on the send step running
                    // at most once.
                    return Operation(sdk, core_account(std::move(account)), std::move(change),
                                     unblock.value_or(false));
                },
                &stock::order::order_reply);
        },
        params, doc);
}

// The declaration of a batch of order changes: Python passes the account and
// the entries (`Given`); one order record per entry comes back.
template <Name Called, auto Operation, class Given, class... D>
constexpr auto batch_method(Parameters<D...> params, const char* doc) {
    // Batches pass no `unblock` argument, and their reply is read by the batch reader, which
    // yields one order record per entry.
    return method(
        Called.text,
        [](const Stock& self, Account account, std::vector<Given> given) {
            // The entries become core records while the interpreter lock is held.
            auto entries = to_core(std::move(given));
            return change_orders(
                self, Called.view(),
                [&](kestal::KestalSdk& sdk) {
                    // As in `change_method`, the account and the converted entries are moved into
                    // the core call under the SDK lock.
                    return Operation(sdk, core_account(std::move(account)), std::move(entries));
                },
                &stock::batch::batch_reply);
        },
        params, doc);
}

using OptionalText = std::optional<std::string>;

// The class's method declarations, used as a compile-time template argument to `declare` in
// `spec`. `change_method` and `batch_method` cover order changes, `query_method` covers reads
// whose trailing type arguments give the extra parameters, and `method` covers the two builders.
constexpr auto kStockCallables = std::tuple{
    change_method<"place_order", &stock::order::place_order, Order>(
        args("account", "py_order", opt("unblock")), kPlaceOrderDoc),
    query_method<Stock, &stock::order_result::get_order_results>("get_order_results", args("account"),
                                                                 kGetOrderResultsDoc),
    query_method<Stock, &stock::order_result::get_order_results_detail>("get_order_results_detail",
                                                                        args("account"), kGetOrderResultsDetailDoc),
    change_method<"cancel_order", &stock::order::cancel_order, m::OrderResult>(
        args("account", "order_res", opt("unblock")), kCancelOrderDoc),
    change_method<"modify_price", &stock::order::modify_price, m::ModifyPrice>(
        args("account", "order_res", opt("unblock")), kModifyPriceDoc),
    change_method<"modify_quantity", &stock::order::modify_quantity, m::ModifyQuantity>(
        args("account", "order_res", opt("unblock")), kModifyQuantityDoc),
    query_method<Stock, &stock::order_result::order_history, std::string, OptionalText>(
        "order_history", args("account", "start_date", opt("end_date")), kOrderHistoryDoc),
    query_method<Stock, &stock::order_result::filled_history, OptionalText, OptionalText>(
        "filled_history", args("account", opt("start_date"), opt("end_date")), kFilledHistoryDoc),
    method(
        "make_modify_price_obj",
        [](const Stock&, m::OrderResult order, OptionalText price, std::optional<m::PriceType> price_type) {
            // Price and price type may each be left out. A refusal by `from_order_result` is
            // raised as ValueError with the builder's own text, not returned as a Result.
            return built(m::ModifyPrice::from_order_result(order, std::move(price), price_type));
        },
        args("order", opt("price"), opt("price_type")), kMakeModifyPriceDoc)
        .returns("ModifyPrice"),
    method(
        "make_modify_quantity_obj",
        [](const Stock&, m::OrderResult order, std::int64_t quantity) {
            // As with the price change, an invalid quantity is refused as ValueError, and a made
            // change comes back as a new `ModifyQuantity` object.
            return built(m::ModifyQuantity::from_order_result(order, quantity));
        },
        args("order", "quantity"), kMakeModifyQuantityDoc)
        .returns("ModifyQuantity"),
    batch_method<"batch_place_order", &stock::batch::batch_place_order, Order>(args("account", "orders"),
                                                          kBatchPlaceOrderDoc),
    batch_method<"batch_modify_quantity", &stock::batch::batch_modify_quantity, m::ModifyQuantity>(
        args("account", "orders"), kBatchModifyQuantityDoc),
    batch_method<"batch_modify_price", &stock::batch::batch_modify_price, m::ModifyPrice>(args("account", "orders"),
                                                                    kBatchModifyPriceDoc),
    batch_method<"batch_cancel_order", &stock::batch::batch_cancel_order, m::OrderResult>(args("account", "orders"),
                                                                    kBatchCancelOrderDoc),
    query_method<Stock, &stock::batch::batch_order_lists>("batch_order_lists", args("account"), kBatchOrderListsDoc),
    query_method<Stock, &stock::batch::batch_order_detail, m::BatchResult>(
        "batch_order_detail", args("account", "batch"), kBatchOrderDetailDoc),
    query_method<Stock, &stock::stock_info::margin_quota, std::string>("margin_quota", args("account", "symbol"),
                                                                       kMarginQuotaDoc),
    query_method<Stock, &stock::stock_info::daytrade_and_stock_info, std::string>(
        "daytrade_and_stock_info", args("account", "symbol"), kDaytradeAndStockInfoDoc),
};

}  // namespace

ClassSpec PyClass<Stock>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.docstring =
        "Stock trading function\n\nFunction include : place_order() ,  modify_price(), cancel_order() \u2026etc";
    // Adds every declaration in `kStockCallables` to the class declaration `s`.
    declare<kStockCallables>(s);
    // The condition placements and condition queries are declared elsewhere and added to the same
    // `s`, so they become methods of this same Python class.
    declare_condition_placements(s);
    declare_condition_queries(s);
    return s;
}

}  // namespace kestal_velm
