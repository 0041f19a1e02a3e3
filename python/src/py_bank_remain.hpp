// The Python class of the bank balance (`BankRemain`): read-only
// attributes, no constructor, not registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/stock/bank_remain.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::BankRemain> {
    static constexpr std::string_view python_name = "BankRemain";
    static ClassSpec spec();
};

}  // namespace kestal_velm
