/*
 * Builds the FilledData class with its text form, plus the converter wrapping one fill as a Python
 * object.
 */
#include "py_filled_data.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

using models::FilledData;

ClassSpec PyClass<FilledData>::spec() { return record_class<FilledData>({.text = true}); }

PyObject* into_py_object(FilledData record) { return into_py_object<FilledData>(std::move(record)); }

}  // namespace kestal_velm
