// The Python class of one futures/options fill (`FutOptFilledData`):
// read-only attributes, no constructor, not registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/futopt/filled_data.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::FutOptFilledData> {
    static constexpr std::string_view python_name = "FutOptFilledData";
    static ClassSpec spec();
};

// A new Python object holding the record; a failure is an internal failure.
PyObject* into_py_object(sdk_core::kestal::models::FutOptFilledData record);

}  // namespace kestal_velm
