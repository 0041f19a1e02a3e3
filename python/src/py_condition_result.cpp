#include "py_condition_result.hpp"

#include <string>

namespace kestal_velm {

using sdk_core::kestal::models::ConditionOrderResult;

// The text form wraps a present GUID in "Some(".
ClassSpec PyClass<ConditionOrderResult>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.attributes = table_attributes<ConditionOrderResult>();
    s.repr = s.str = &text_form_slot<ConditionOrderResult>;
    return s;
}

}  // namespace kestal_velm
