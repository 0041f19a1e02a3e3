/*
 * Builds the three position classes from their record tables. Only InventoryOdd passes empty
 * options and so gets no text form of its own.
 */
#include "py_inventory.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::Inventory>::spec() { return record_class<models::Inventory>({.text = true}); }
ClassSpec PyClass<models::InventoryOdd>::spec() { return record_class<models::InventoryOdd>({}); }
ClassSpec PyClass<models::UnrealizedData>::spec() { return record_class<models::UnrealizedData>({.text = true}); }

}  // namespace kestal_velm
