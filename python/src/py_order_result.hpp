// The Python classes of a stock order as the server reports it
// (`OrderResult`, every attribute writable so that a received order can be
// adjusted and handed back) and of one step of its history (`OrderDetail`).
// Neither has a constructor or is registered in the module: objects only
// come back from calls and callbacks.
#pragma once

#include <string_view>

#include "kestal/models/stock/order_result.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::OrderResult> {
    static constexpr std::string_view python_name = "OrderResult";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::OrderDetail> {
    static constexpr std::string_view python_name = "OrderDetail";
    static ClassSpec spec();
};

// A new Python object holding the record; a failure is an internal failure.
PyObject* into_py_object(sdk_core::kestal::models::OrderResult record);
PyObject* into_py_object(sdk_core::kestal::models::OrderDetail record);

// A copy of the record an object holds (the object must be of the class and
// not being changed). False with the Python error set otherwise.
bool clone_from_py(PyObject* obj, sdk_core::kestal::models::OrderResult& out);
bool clone_from_py(PyObject* obj, sdk_core::kestal::models::OrderDetail& out);

}  // namespace kestal_velm
