// Lets test failures show order and fill records in their text form.
#pragma once

#include <ostream>

#include "kestal/models/futopt/filled_data.hpp"
#include "kestal/models/futopt/order_result.hpp"
#include "kestal/models/stock/filled_data.hpp"
#include "kestal/models/stock/order_result.hpp"

namespace sdk_core::kestal::models {

// Each overload lives in the records' own namespace, so googletest finds it by argument-dependent
// lookup and uses it when it prints a failing value. Without these overloads an assertion on a
// record would print only raw bytes. With them it prints the record's multi-line text form.
inline void PrintTo(const OrderResult& r, std::ostream* os) { *os << text_form::multi_line(r); }
inline void PrintTo(const OrderDetail& r, std::ostream* os) { *os << text_form::multi_line(r); }
inline void PrintTo(const FilledData& r, std::ostream* os) { *os << text_form::multi_line(r); }
inline void PrintTo(const FutOptOrderResult& r, std::ostream* os) { *os << text_form::multi_line(r); }
inline void PrintTo(const FutOptOrderDetail& r, std::ostream* os) { *os << text_form::multi_line(r); }
inline void PrintTo(const FutOptFilledData& r, std::ostream* os) { *os << text_form::multi_line(r); }

}  // namespace sdk_core::kestal::models
