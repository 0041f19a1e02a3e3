// The Python classes of what the conditional-order and trailing-order
// queries list: one order (`ConditionDetail`) and its detail and
// take-profit/stop-loss records (`ParentChildRecord`). Read-only attributes,
// no constructor, not registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/condition/detail.hpp"
#include "kestal/models/condition/parent_child.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::ParentChildRecord> {
    static constexpr std::string_view python_name = "ParentChildRecord";
    static ClassSpec spec();
};

// Each read of `detail_records` or `TPSLRecord` gives a new list of new
// objects holding copies, so nothing a program does to it reaches the order.
template <> struct PyClass<sdk_core::kestal::models::ConditionDetail> {
    static constexpr std::string_view python_name = "ConditionDetail";
    static ClassSpec spec();
};

}  // namespace kestal_velm
