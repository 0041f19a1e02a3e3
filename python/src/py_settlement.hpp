// The Python classes of the settlement query: the result (`SettlementData`),
// the account it names (`AccountRes`, whose Python name is "Account" like
// the trading account's, though the two classes are distinct) and one
// settlement day (`Settlement`). Read-only attributes, no constructor, not
// registered in the module; only the result has a text form of its own.
#pragma once

#include <string_view>

#include "kestal/models/stock/settlement.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::SettlementData> {
    static constexpr std::string_view python_name = "SettlementData";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::AccountRes> {
    static constexpr std::string_view python_name = "Account";
    static constexpr std::string_view stub_name = "AccountRes";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::Settlement> {
    static constexpr std::string_view python_name = "Settlement";
    static ClassSpec spec();
};

}  // namespace kestal_velm
