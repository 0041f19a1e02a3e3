/*
 * Declares the Python classes of realized lines and their summaries from the record tables; both
 * ask for the Python text form.
 */
#include "py_realized.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::Realized>::spec() { return record_class<models::Realized>({.text = true}); }
ClassSpec PyClass<models::RealizedSummary>::spec() { return record_class<models::RealizedSummary>({.text = true}); }

}  // namespace kestal_velm
