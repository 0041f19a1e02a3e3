#include "py_futopt_order_result.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

using models::FutOptOrderDetail;
using models::FutOptOrderResult;

// Its text form is the record's own: present optional values wrapped in
// "Some(...)", the history steps nested in the same style.
ClassSpec PyClass<FutOptOrderResult>::spec() {
    ClassSpec s = record_class<FutOptOrderResult>(false);
    s.repr = s.str = &text_form_slot<FutOptOrderResult>;
    return s;
}

// No text form of its own: Python's default object text.
ClassSpec PyClass<FutOptOrderDetail>::spec() { return record_class<FutOptOrderDetail>(false); }

PyObject* into_py_object(FutOptOrderResult record) { return into_py_object<FutOptOrderResult>(std::move(record)); }
PyObject* into_py_object(FutOptOrderDetail record) { return into_py_object<FutOptOrderDetail>(std::move(record)); }

}  // namespace kestal_velm
