// The Python classes of realized gains and losses: one line (`Realized`)
// and the lines of one stock, side and order type summed up
// (`RealizedSummary`). Read-only attributes, no constructor, not registered
// in the module.
#pragma once

#include <string_view>

#include "kestal/models/stock/realized.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::Realized> {
    static constexpr std::string_view python_name = "Realized";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::RealizedSummary> {
    static constexpr std::string_view python_name = "RealizedSummary";
    static ClassSpec spec();
};

}  // namespace kestal_velm
