/*
 * Declares the Python classes of an order result and one order step from their record tables. It
 * also gives non-template overloads that forward to the shared conversion templates, so callers
 * need only the header's declarations.
 */
#include "py_order_result.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

using models::OrderDetail;
using models::OrderResult;

// str() and repr() show the Python text form, with optional values bare.
ClassSpec PyClass<OrderResult>::spec() { return record_class<OrderResult>({.text = true}); }

// No text form of its own: Python's default object text.
ClassSpec PyClass<OrderDetail>::spec() { return record_class<OrderDetail>({}); }

PyObject* into_py_object(OrderResult record) { return into_py_object<OrderResult>(std::move(record)); }
PyObject* into_py_object(OrderDetail record) { return into_py_object<OrderDetail>(std::move(record)); }

bool clone_from_py(PyObject* obj, OrderResult& out) { return from_py(obj, out); }
bool clone_from_py(PyObject* obj, OrderDetail& out) { return from_py(obj, out); }

}  // namespace kestal_velm
