// The Python classes a program describes a conditional order with:
// `ConditionOrder`, `Condition`, `TPSLOrder`, `TPSLWrapper`,
// `ConditionDayTrade`, `SplitDescription` and `TrailOrder`. Each holds its
// core record, is filled by its constructor only (types are checked, values
// are the core's to check when the order is placed), has read-only
// attributes and a text form, and is registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/condition/request.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

#define KV_CONDITION_INPUT(Type)                                       \
    template <> struct PyClass<sdk_core::kestal::models::Type> {       \
        static constexpr std::string_view python_name = #Type;         \
        static ClassSpec spec();                                       \
    };

KV_CONDITION_INPUT(ConditionOrder)
KV_CONDITION_INPUT(Condition)
KV_CONDITION_INPUT(TPSLOrder)
KV_CONDITION_INPUT(TPSLWrapper)
KV_CONDITION_INPUT(ConditionDayTrade)
KV_CONDITION_INPUT(SplitDescription)
KV_CONDITION_INPUT(TrailOrder)

#undef KV_CONDITION_INPUT

}  // namespace kestal_velm
