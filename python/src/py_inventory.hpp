// The Python classes of an account's positions: the inventory lines
// (`Inventory`, with their odd-lot figures `InventoryOdd`) and the open
// positions with their unrealized gains (`UnrealizedData`). Read-only
// attributes, no constructor, not registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/stock/inventory.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::Inventory> {
    static constexpr std::string_view python_name = "Inventory";
    static ClassSpec spec();
};

// Shown only inside its inventory line's text.
template <> struct PyClass<sdk_core::kestal::models::InventoryOdd> {
    static constexpr std::string_view python_name = "InventoryOdd";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::UnrealizedData> {
    static constexpr std::string_view python_name = "UnrealizedData";
    static ClassSpec spec();
};

}  // namespace kestal_velm
