#include "py_condition_result.hpp"

#include "py_record.hpp"

namespace kestal_velm {

using sdk_core::kestal::models::ConditionOrderResult;

// The Python text form: a present GUID is the quoted text alone.
ClassSpec PyClass<ConditionOrderResult>::spec() { return record_class<ConditionOrderResult>({.text = true}); }

}  // namespace kestal_velm
