/*
 * Builds the Python classes for the module's own records: the CustomReturnType result wrapper,
 * Account and Order. CustomReturnType holds a Python reference in data. It therefore writes its
 * own text, joining a fixed header with str(data), and supplies garbage-collector traverse and
 * clear slots. success_result and failure_result are the two helpers here that make one. Account
 * takes its attributes and text form from its field table, and Order gets a keyword constructor
 * and a text form.
 */
#include "py_model.hpp"

#include <tuple>

#include "method.hpp"
#include "py_enums.hpp"

namespace kestal_velm {

// ---------------------------------------------------------------------------
// CustomReturnType

namespace {

// "Result {", the three attributes one a line indented two blanks, "}".
PyObject* custom_return_text(PyObject* self) {
    // A failed borrow returns null straight away.
    auto borrowed = SharedBorrow<CustomReturn>::take(self);
    if (!borrowed) return nullptr;
    std::string head = "Result {\n  is_success: ";
    head += borrowed->is_success ? "True" : "False";
    head += ",\n  message: ";
    head += borrowed->message ? *borrowed->message : std::string("None");
    head += ",\n  data: ";
    Ref head_text = Ref::steal(text_to_py(head));
    if (!head_text) return nullptr;
    // A null data prints as None. str(data) runs Python code and may fail, and each piece is
    // checked so a failure returns null while the Refs release what was built. For example,
    // success with no message and data [1] gives "Result {\n  is_success: True,\n  message:
    // None,\n  data: [1]\n}".
    Ref data_text = Ref::steal(PyObject_Str(borrowed->data ? borrowed->data.get() : Py_None));
    if (!data_text) return nullptr;
    Ref tail_text = Ref::steal(text_to_py("\n}"));
    if (!tail_text) return nullptr;
    Ref joined = Ref::steal(PyUnicode_Concat(head_text.get(), data_text.get()));
    if (!joined) return nullptr;
    return PyUnicode_Concat(joined.get(), tail_text.get());
}

// repr and str give the same text; guard turns a thrown C++ exception into a null return.
PyObject* custom_return_repr(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&] { return custom_return_text(self); });
}

PyObject* custom_return_str(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&] { return custom_return_text(self); });
}

// `data` may lead back to the result (a list it sits in, say).
int custom_return_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    // Visiting the type is what the collector expects of heap-type instances; data may be null,
    // which Py_VISIT skips.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(record_of<CustomReturn>(self).data.get());
    return 0;
}

int custom_return_clear(PyObject* self) noexcept {
    // Moving data out empties the field before the local Ref drops the reference at scope end. Any
    // code that runs during that release then already sees data as null.
    Ref gone = std::move(record_of<CustomReturn>(self).data);
    return 0;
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
    // Typed by what a call's data holds.
    s.type_parameter = "_T";
    // back() must be the data attribute, so this relies on data staying last in the list above.
    s.attributes.back().type = "_T | None";
    s.repr = &custom_return_repr;
    s.str = &custom_return_str;
    s.traverse = &custom_return_traverse;
    s.clear = &custom_return_clear;
    return s;
}

PyObject* success_result(Ref data) {
    // A null data becomes None, so success_result never stores a null data.
    if (!data) data = Ref::borrow(Py_None);
    return into_py_object(CustomReturn{true, std::nullopt, std::move(data)});
}

PyObject* failure_result(std::string message) {
    // Failure always carries the message and None as data.
    return into_py_object(CustomReturn{false, std::move(message), Ref::borrow(Py_None)});
}

// ---------------------------------------------------------------------------
// Account

ClassSpec PyClass<Account>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.docstring = "Account";
    // The table lists the attributes in the order name, account, branch_no, account_type, which
    // differs from the struct's member order.
    s.attributes = table_attributes<Account>();
    s.repr = s.str = &text_form_slot<Account>;
    return s;
}

// ---------------------------------------------------------------------------
// Order

namespace {

// A tuple of callables; for Order it holds only the constructor.
constexpr auto kOrderCallables = std::tuple{
    constructor<Order>(
        [](PyTypeObject* type, models::BSAction buy_sell, std::string symbol, std::int64_t quantity,
           models::MarketType market_type, models::PriceType price_type, models::TimeInForce time_in_force,
           models::OrderType order_type, std::optional<std::string> price,
           std::optional<std::string> user_def) -> PyObject* {
            // Members are set by name, so the keyword order need not follow Order's member order.
            Order o;
            o.buy_sell = buy_sell;
            o.symbol = std::move(symbol);
            o.quantity = quantity;
            o.market_type = market_type;
            o.price_type = price_type;
            o.time_in_force = time_in_force;
            o.order_type = order_type;
            o.price = std::move(price);
            o.user_def = std::move(user_def);
            // The object is made in the type the constructor was called for.
            return new_py_object_in_subtype(std::move(o), type);
        },
        args("buy_sell", "symbol", "quantity", "market_type", "price_type", "time_in_force", "order_type",
             opt("price"), opt("user_def"))),
};

}  // namespace

ClassSpec PyClass<Order>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    // The spec declares the constructor and the shared repr/str slot, with no attribute list.
    declare<kOrderCallables>(s);
    s.repr = s.str = &text_form_slot<Order>;
    return s;
}

}  // namespace kestal_velm
