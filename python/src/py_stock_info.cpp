/*
 * Declares the Python classes of the stock query records from their tables. All three ask for the
 * Python text form, which record_class installs only when the record has a text form.
 */
#include "py_stock_info.hpp"

#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::BatchResult>::spec() { return record_class<models::BatchResult>({.text = true}); }
ClassSpec PyClass<models::MarginShortQuota>::spec() { return record_class<models::MarginShortQuota>({.text = true}); }
ClassSpec PyClass<models::DayTradeStockInfo>::spec() { return record_class<models::DayTradeStockInfo>({.text = true}); }

}  // namespace kestal_velm
