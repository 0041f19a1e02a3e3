// The conditional-order queries and the cancellation as methods of `Stock`.
#pragma once

#include "pyclass.hpp"

namespace kestal_velm {

// Adds the methods to the declaration of the `Stock` class.
void declare_condition_queries(ClassSpec& spec);

}  // namespace kestal_velm
