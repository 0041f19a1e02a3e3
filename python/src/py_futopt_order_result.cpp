#include "py_futopt_order_result.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

using models::FutOptOrderDetail;
using models::FutOptOrderResult;

// str() and repr() show the Python text form: optional values bare, the history steps nested in the same style.
ClassSpec PyClass<FutOptOrderResult>::spec() { return record_class<FutOptOrderResult>(true); }

// No text form of its own: Python's default object text.
ClassSpec PyClass<FutOptOrderDetail>::spec() { return record_class<FutOptOrderDetail>(false); }

PyObject* into_py_object(FutOptOrderResult record) { return into_py_object<FutOptOrderResult>(std::move(record)); }
PyObject* into_py_object(FutOptOrderDetail record) { return into_py_object<FutOptOrderDetail>(std::move(record)); }

}  // namespace kestal_velm
