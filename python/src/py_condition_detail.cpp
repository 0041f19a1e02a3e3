/*
 * Builds both condition-query Python classes from their record tables, each with its own text
 * form.
 */
#include "py_condition_detail.hpp"

#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::ParentChildRecord>::spec() {
    return record_class<models::ParentChildRecord>({.text = true});
}
ClassSpec PyClass<models::ConditionDetail>::spec() { return record_class<models::ConditionDetail>({.text = true}); }

}  // namespace kestal_velm
