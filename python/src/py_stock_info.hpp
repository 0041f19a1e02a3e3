// The Python classes of the stock query records: one batch of the day
// (`BatchResult`, handed back to `Stock.batch_order_detail`) and the quotas
// of one stock (`MarginShortQuota`, `DayTradeStockInfo`). Read-only
// attributes, no constructor, not registered in the module.
#pragma once

#include <string_view>

#include "kestal/models/stock/stock_info.hpp"
#include "pyclass.hpp"

namespace kestal_velm {

template <> struct PyClass<sdk_core::kestal::models::BatchResult> {
    static constexpr std::string_view python_name = "BatchResult";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::MarginShortQuota> {
    static constexpr std::string_view python_name = "MarginShortQuota";
    static ClassSpec spec();
};

template <> struct PyClass<sdk_core::kestal::models::DayTradeStockInfo> {
    static constexpr std::string_view python_name = "DayTradeStockInfo";
    static ClassSpec spec();
};

}  // namespace kestal_velm
