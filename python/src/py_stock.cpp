#include "py_stock.hpp"

#include "py_enums.hpp"

namespace kestal_velm {

namespace {

using models::FilledData;
using models::OrderDetail;
using models::OrderResult;

template <class T> PyObject* python_text_slot(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        auto borrowed = SharedBorrow<T>::take(self);
        if (!borrowed) return nullptr;
        return text_to_py(python_text(*borrowed));
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// OrderResult

ClassSpec PyClass<OrderResult>::spec() {
    using R = OrderResult;
    ClassSpec s;
    s.name = std::string(python_name);
    s.attributes = {
        writable_attribute<&R::function_type>("function_type"),
        writable_attribute<&R::date>("date", "日期 v"),
        writable_attribute<&R::seq_no>("seq_no"),
        writable_attribute<&R::branch_no>("branch_no", "帳號"),
        writable_attribute<&R::account>("account", "帳號"),
        writable_attribute<&R::order_no>("order_no", "委託書號 v"),
        writable_attribute<&R::asset_type>("asset_type", "資產類別"),
        writable_attribute<&R::market>("market", "市場 v"),
        writable_attribute<&R::market_type>("market_type", "市場"),
        writable_attribute<&R::stock_no>("stock_no", "商品代碼 v"),
        writable_attribute<&R::buy_sell>("buy_sell", "買賣別  v"),
        writable_attribute<&R::price_type>("price_type"),
        writable_attribute<&R::price>("price", "價格 v"),
        writable_attribute<&R::quantity>("quantity"),
        writable_attribute<&R::time_in_force>("time_in_force", "條件別 v"),
        writable_attribute<&R::order_type>("order_type", "交易別"),
        writable_attribute<&R::is_pre_order>("is_pre_order", "是否預約單"),
        writable_attribute<&R::status>("status", "狀態"),
        writable_attribute<&R::after_price_type>("after_price_type", "異動後委託價格別"),
        writable_attribute<&R::after_price>("after_price", "有效價格"),
        writable_attribute<&R::unit>("unit", "交易單位"),
        writable_attribute<&R::after_qty>("after_qty", "有效股數"),
        writable_attribute<&R::filled_qty>("filled_qty", "成交股/口數 v"),
        writable_attribute<&R::filled_money>("filled_money", "成交價金"),
        writable_attribute<&R::before_qty>("before_qty", "原始有效股數"),
        writable_attribute<&R::before_price>("before_price", "原始有效價格"),
        writable_attribute<&R::user_def>("user_def"),
        writable_attribute<&R::last_time>("last_time", "異動時間"),
        writable_attribute<&R::details>("details"),
        writable_attribute<&R::error_message>("error_message"),
    };
    s.repr = s.str = &python_text_slot<R>;
    return s;
}

// ---------------------------------------------------------------------------
// OrderDetail (no text form of its own: Python's default object text)

ClassSpec PyClass<OrderDetail>::spec() {
    using R = OrderDetail;
    ClassSpec s;
    s.name = std::string(python_name);
    s.attributes = {
        attribute<&R::function_type>("function_type"), attribute<&R::modified_time>("modified_time"),
        attribute<&R::before_qty>("before_qty"),       attribute<&R::after_qty>("after_qty"),
        attribute<&R::before_price>("before_price"),   attribute<&R::after_price>("after_price"),
        attribute<&R::filled_money>("filled_money"),
    };
    return s;
}

// ---------------------------------------------------------------------------
// FilledData

ClassSpec PyClass<FilledData>::spec() {
    using R = FilledData;
    ClassSpec s;
    s.name = std::string(python_name);
    s.attributes = {
        attribute<&R::date>("date"),
        attribute<&R::branch_no>("branch_no"),
        attribute<&R::account>("account"),
        attribute<&R::order_no>("order_no"),
        attribute<&R::stock_no>("stock_no"),
        attribute<&R::buy_sell>("buy_sell"),
        attribute<&R::order_type>("order_type"),
        attribute<&R::seq_no>("seq_no"),
        attribute<&R::filled_no>("filled_no"),
        attribute<&R::filled_avg_price>("filled_avg_price"),
        attribute<&R::filled_qty>("filled_qty"),
        attribute<&R::filled_price>("filled_price"),
        attribute<&R::filled_time>("filled_time"),
        attribute<&R::user_def>("user_def"),
    };
    s.repr = s.str = &python_text_slot<R>;
    return s;
}

// ---------------------------------------------------------------------------
// Conversions

PyObject* into_py_object(OrderResult record) { return into_py_object<OrderResult>(std::move(record)); }
PyObject* into_py_object(OrderDetail record) { return into_py_object<OrderDetail>(std::move(record)); }
PyObject* into_py_object(FilledData record) { return into_py_object<FilledData>(std::move(record)); }

bool clone_from_py(PyObject* obj, OrderResult& out) { return from_py(obj, out); }
bool clone_from_py(PyObject* obj, OrderDetail& out) { return from_py(obj, out); }

}  // namespace kestal_velm
