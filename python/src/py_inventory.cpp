#include "py_inventory.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::Inventory>::spec() { return record_class<models::Inventory>(true); }
ClassSpec PyClass<models::InventoryOdd>::spec() { return record_class<models::InventoryOdd>(false); }
ClassSpec PyClass<models::UnrealizedData>::spec() { return record_class<models::UnrealizedData>(true); }

}  // namespace kestal_velm
