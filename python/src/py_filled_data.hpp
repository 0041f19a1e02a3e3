// The Python class of one stock fill (`FilledData`): read-only attributes,
// no constructor, not registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/stock/filled_data.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::FilledData> {
    static constexpr std::string_view python_name = "FilledData";
    static ClassSpec spec();
};

// A new Python object holding the record; a failure is an internal failure.
PyObject* into_py_object(sdk_core::kestal::models::FilledData record);

}  // namespace kestal_velm
