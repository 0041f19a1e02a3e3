// The Python classes of the maintenance query: the result
// (`MaintenanceData`), the account's totals (`MaintenanceSummary`) and one
// position (`MaintenanceDetail`). Read-only attributes, no constructor, not
// registered in the module; only the result has a text form of its own.
#pragma once

#include <string_view>

#include "kestal/models/stock/maintenance.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::MaintenanceData> {
    static constexpr std::string_view python_name = "MaintenanceData";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::MaintenanceSummary> {
    static constexpr std::string_view python_name = "MaintenanceSummary";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::MaintenanceDetail> {
    static constexpr std::string_view python_name = "MaintenanceDetail";
    static ClassSpec spec();
};

}  // namespace kestal_velm
