// The records the Python module declares itself: the result wrapper
// `CustomReturnType`, the trading account `Account` and the stock order
// `Order`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestal/models/enums.hpp"
#include "kestal/models/record.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

namespace models = sdk_core::kestal::models;

// The result of every Stock and Accounting call and of login.
struct CustomReturn {
    bool is_success = false;
    std::optional<std::string> message;
    Ref data;  // the result object; None on failure
};

// A new CustomReturnType object whose data is a T on success (or null with
// the error set): what the methods that hand back a call's outcome return.
template <class T> struct Outcome {
    PyObject* object;
    static std::string stub_type() { return "CustomReturnType[" + py_type_text<T>() + "]"; }
};

// A CustomReturnType object: (True, None, data).
PyObject* success_result(Ref data);
// A CustomReturnType object: (False, message, None).
PyObject* failure_result(std::string message);

// One trading account, as login hands it out and the calls take it back.
struct Account {
    std::string name;
    std::string branch_no;
    std::string account;
    std::string account_type;
};

constexpr auto fields(models::type_tag<Account>) {
    using R = Account;
    return models::record<R>("Account", KV_FACE(name), KV_FACE(branch_no), KV_FACE(account), KV_FACE(account_type))
        .shown(models::text_form::OptionalStyle::Bare)
        .attributes_in("name", "account", "branch_no", "account_type");
}

// A stock order to place.
struct Order {
    models::BSAction buy_sell{};
    std::string symbol;
    std::optional<std::string> price;
    std::int64_t quantity = 0;
    models::MarketType market_type{};
    models::PriceType price_type{};
    models::TimeInForce time_in_force{};
    models::OrderType order_type{};
    std::optional<std::string> user_def;
};

constexpr auto fields(models::type_tag<Order>) {
    using R = Order;
    return models::record<R>("Order", KV_FACE(buy_sell), KV_FACE(symbol), KV_FACE(price), KV_FACE(quantity),
                             KV_FACE(market_type), KV_FACE(price_type), KV_FACE(time_in_force),
                             KV_FACE(order_type), KV_FACE(user_def))
        .shown(models::text_form::OptionalStyle::Bare);
}

template <> struct PyClass<CustomReturn> {
    static constexpr std::string_view python_name = "CustomReturnType";
    static ClassSpec spec();
};

template <> struct PyClass<Account> {
    static constexpr std::string_view python_name = "Account";
    static ClassSpec spec();
};

template <> struct PyClass<Order> {
    static constexpr std::string_view python_name = "Order";
    static ClassSpec spec();
};

}  // namespace kestal_velm
