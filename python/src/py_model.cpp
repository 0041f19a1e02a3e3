#include "py_model.hpp"

#include "py_enums.hpp"

namespace kestal_velm {

// ---------------------------------------------------------------------------
// CustomReturnType

namespace {

// "Result {", the three attributes one a line indented two blanks, "}".
PyObject* custom_return_text(PyObject* self) {
    auto borrowed = SharedBorrow<CustomReturn>::take(self);
    if (!borrowed) return nullptr;
    std::string head = "Result {\n  is_success: ";
    head += borrowed->is_success ? "True" : "False";
    head += ",\n  message: ";
    head += borrowed->message ? *borrowed->message : std::string("None");
    head += ",\n  data: ";
    Ref head_text = Ref::steal(text_to_py(head));
    if (!head_text) return nullptr;
    Ref data_text = Ref::steal(PyObject_Str(borrowed->data ? borrowed->data.get() : Py_None));
    if (!data_text) return nullptr;
    Ref tail_text = Ref::steal(text_to_py("\n}"));
    if (!tail_text) return nullptr;
    Ref joined = Ref::steal(PyUnicode_Concat(head_text.get(), data_text.get()));
    if (!joined) return nullptr;
    return PyUnicode_Concat(joined.get(), tail_text.get());
}

PyObject* custom_return_repr(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&] { return custom_return_text(self); });
}

PyObject* custom_return_str(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&] { return custom_return_text(self); });
}

}  // namespace

ClassSpec PyClass<CustomReturn>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.attributes = {
        attribute<&CustomReturn::is_success>("is_success"),
        attribute<&CustomReturn::message>("message"),
        attribute<&CustomReturn::data>("data"),
    };
    s.repr = &custom_return_repr;
    s.str = &custom_return_str;
    return s;
}

PyObject* success_result(Ref data) {
    if (!data) data = Ref::borrow(Py_None);
    return into_py_object(CustomReturn{true, std::nullopt, std::move(data)});
}

PyObject* failure_result(std::string message) {
    return into_py_object(CustomReturn{false, std::move(message), Ref::borrow(Py_None)});
}

// ---------------------------------------------------------------------------
// Account

ClassSpec PyClass<Account>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.docstring = "Account";
    s.attributes = table_attributes<Account>();
    s.repr = s.str = &text_form_slot<Account>;
    return s;
}

// ---------------------------------------------------------------------------
// Order

namespace {

PyObject* order_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static constexpr const char* names[] = {"buy_sell",      "symbol",     "quantity",
                                                "market_type",   "price_type", "time_in_force",
                                                "order_type",    "price",      "user_def"};
        PyObject* a[9];
        if (!bind_arguments("Order", names, 9, 7, args, kwargs, a)) return nullptr;
        Order o;
        if (!extract_argument(a[0], names[0], o.buy_sell)) return nullptr;
        if (!extract_argument(a[1], names[1], o.symbol)) return nullptr;
        if (!extract_argument(a[2], names[2], o.quantity)) return nullptr;
        if (!extract_argument(a[3], names[3], o.market_type)) return nullptr;
        if (!extract_argument(a[4], names[4], o.price_type)) return nullptr;
        if (!extract_argument(a[5], names[5], o.time_in_force)) return nullptr;
        if (!extract_argument(a[6], names[6], o.order_type)) return nullptr;
        if (!extract_argument(a[7], names[7], o.price)) return nullptr;
        if (!extract_argument(a[8], names[8], o.user_def)) return nullptr;
        return new_py_object_in_subtype(std::move(o), type);
    });
}

}  // namespace

ClassSpec PyClass<Order>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.text_signature =
        "(buy_sell, symbol, quantity, market_type, price_type, time_in_force, order_type, price=None, "
        "user_def=None)";
    s.constructor = &order_new;
    s.repr = s.str = &text_form_slot<Order>;
    return s;
}

}  // namespace kestal_velm
