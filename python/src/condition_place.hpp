// The conditional placements of `Stock`: single and multi condition orders,
// the same with stop conditions, time-slice, day-trade condition and
// trailing-profit orders. Each returns a `CustomReturnType` whose data is a
// `ConditionOrderResult`.
#pragma once

#include "pyclass.hpp"

namespace kestal_velm {

// Adds the placement methods to the declaration of `Stock`.
void declare_condition_placements(ClassSpec& stock);

}  // namespace kestal_velm
