// The records the Python module declares itself: the result wrapper
// `CustomReturnType`, the trading account `Account` and the stock order
// `Order`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestal/models/enums.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

namespace models = sdk_core::kestal::models;

// The result of every Stock and Accounting call and of login.
struct CustomReturn {
    bool is_success = false;
    std::optional<std::string> message;
    Ref data;  // the result object; None on failure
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

namespace sdk_core::kestal::models::text_form {

template <> struct TextForm<kestal_velm::Account> {
    static constexpr std::string_view name = "Account";
    static constexpr OptionalStyle optional_style = OptionalStyle::Bare;
    template <class V> static void fields(const kestal_velm::Account& r, V&& field) {
        field("name", r.name);
        field("branch_no", r.branch_no);
        field("account", r.account);
        field("account_type", r.account_type);
    }
};

template <> struct TextForm<kestal_velm::Order> {
    static constexpr std::string_view name = "Order";
    static constexpr OptionalStyle optional_style = OptionalStyle::Bare;
    template <class V> static void fields(const kestal_velm::Order& r, V&& field) {
        field("buy_sell", r.buy_sell);
        field("symbol", r.symbol);
        field("price", r.price);
        field("quantity", r.quantity);
        field("market_type", r.market_type);
        field("price_type", r.price_type);
        field("time_in_force", r.time_in_force);
        field("order_type", r.order_type);
        field("user_def", r.user_def);
    }
};

}  // namespace sdk_core::kestal::models::text_form
