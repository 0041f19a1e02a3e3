// The Python classes of the two order changes, `ModifyPrice` and
// `ModifyQuantity`: made by `Stock.make_modify_price_obj` and
// `Stock.make_modify_quantity_obj`, every attribute writable so that a
// program can adjust a change before sending it. No constructor, no text
// form of their own, not registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/stock.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::ModifyPrice> {
    static constexpr std::string_view python_name = "ModifyPrice";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::ModifyQuantity> {
    static constexpr std::string_view python_name = "ModifyQuantity";
    static ClassSpec spec();
};

}  // namespace kestal_velm
