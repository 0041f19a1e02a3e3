#include "py_order_changes.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

// Python's default object text for both.
ClassSpec PyClass<models::ModifyPrice>::spec() { return record_class<models::ModifyPrice>({}); }
ClassSpec PyClass<models::ModifyQuantity>::spec() { return record_class<models::ModifyQuantity>({}); }

}  // namespace kestal_velm
