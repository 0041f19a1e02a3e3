/*
 * Builds the BankRemain Python class from its record table, with text form.
 */
#include "py_bank_remain.hpp"

#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::BankRemain>::spec() { return record_class<models::BankRemain>({.text = true}); }

}  // namespace kestal_velm
