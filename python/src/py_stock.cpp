/*
 * Builds the Python classes of an order, one step of its history and one fill from their record
 * tables, and gives their conversions to and from Python objects. A local record_class takes a
 * flag that decides whether str() and repr() go through python_text_slot. That slot borrows the
 * record an object holds and returns the text of python_text from the header. into_py_object and
 * clone_from_py forward to the shared templates.
 */
#include "py_stock.hpp"

#include "py_enums.hpp"

namespace kestal_velm {

namespace {

using models::FilledData;
using models::OrderDetail;
using models::OrderResult;

// If the object's record cannot be borrowed, the slot returns null.
template <class T> PyObject* python_text_slot(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        auto borrowed = SharedBorrow<T>::take(self);
        if (!borrowed) return nullptr;
        return text_to_py(python_text(*borrowed));
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Classes: attributes from the records' tables

namespace {

// Installs the text slots whenever the flag asks for them, without checking that the record has a
// text form.
template <class R> ClassSpec record_class(bool with_text) {
    ClassSpec s;
    s.name = std::string(PyClass<R>::python_name);
    s.attributes = table_attributes<R>();
    if (with_text) s.repr = s.str = &python_text_slot<R>;
    return s;
}

}  // namespace

ClassSpec PyClass<OrderResult>::spec() { return record_class<OrderResult>(true); }

// No text form of its own: Python's default object text.
ClassSpec PyClass<OrderDetail>::spec() { return record_class<OrderDetail>(false); }

ClassSpec PyClass<FilledData>::spec() { return record_class<FilledData>(true); }

// ---------------------------------------------------------------------------
// Conversions

PyObject* into_py_object(OrderResult record) { return into_py_object<OrderResult>(std::move(record)); }
PyObject* into_py_object(OrderDetail record) { return into_py_object<OrderDetail>(std::move(record)); }
PyObject* into_py_object(FilledData record) { return into_py_object<FilledData>(std::move(record)); }

bool clone_from_py(PyObject* obj, OrderResult& out) { return from_py(obj, out); }
bool clone_from_py(PyObject* obj, OrderDetail& out) { return from_py(obj, out); }

}  // namespace kestal_velm
