// The Python classes of a futures/options order as a pushed notice reports it
// (`FutOptOrderResult`, every attribute writable) and of one step of its
// history (`FutOptOrderDetail`, read-only). Neither has a constructor or is
// registered in the module: objects only come from the callback dispatcher,
// and the steps from reading `FutOptOrderResult.details`.
#pragma once

#include <string_view>

#include "kestal/models/futopt/order_result.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::FutOptOrderResult> {
    static constexpr std::string_view python_name = "FutOptOrderResult";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::FutOptOrderDetail> {
    static constexpr std::string_view python_name = "FutOptOrderDetail";
    static ClassSpec spec();
};

// A new Python object holding the record; a failure is an internal failure.
PyObject* into_py_object(sdk_core::kestal::models::FutOptOrderResult record);
PyObject* into_py_object(sdk_core::kestal::models::FutOptOrderDetail record);

}  // namespace kestal_velm
