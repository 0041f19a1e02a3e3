// `ConditionOrderResult`, what every conditional placement returns: the
// GUID the service gave the new order (None when it gave none). No
// constructor; not registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/condition/reply.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::ConditionOrderResult> {
    static constexpr std::string_view python_name = "ConditionOrderResult";
    static ClassSpec spec();
};

}  // namespace kestal_velm
