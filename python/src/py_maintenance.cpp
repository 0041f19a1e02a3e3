/*
 * Builds the three maintenance classes from their record tables. Only MaintenanceData asks for a
 * text form; summary and detail pass empty options.
 */
#include "py_maintenance.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

ClassSpec PyClass<models::MaintenanceData>::spec() { return record_class<models::MaintenanceData>({.text = true}); }
ClassSpec PyClass<models::MaintenanceSummary>::spec() { return record_class<models::MaintenanceSummary>({}); }
ClassSpec PyClass<models::MaintenanceDetail>::spec() { return record_class<models::MaintenanceDetail>({}); }

}  // namespace kestal_velm
