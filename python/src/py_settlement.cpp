#include "py_settlement.hpp"

#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::SettlementData>::spec() { return record_class<models::SettlementData>(true); }
ClassSpec PyClass<models::AccountRes>::spec() { return record_class<models::AccountRes>(false); }
ClassSpec PyClass<models::Settlement>::spec() { return record_class<models::Settlement>(false); }

}  // namespace kestal_velm
