/*
 * Declares the three settlement-query classes from their record tables; only the result asks for
 * the Python text form in str() and repr().
 */
#include "py_settlement.hpp"

#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::SettlementData>::spec() { return record_class<models::SettlementData>({.text = true}); }
ClassSpec PyClass<models::AccountRes>::spec() { return record_class<models::AccountRes>({}); }
ClassSpec PyClass<models::Settlement>::spec() { return record_class<models::Settlement>({}); }

}  // namespace kestal_velm
