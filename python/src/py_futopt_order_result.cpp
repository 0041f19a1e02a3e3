#include "py_futopt_order_result.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

using models::FutOptOrderDetail;
using models::FutOptOrderResult;

// str() and repr() show the Python text form: optional values bare, the history steps nested in the same style.
// Attributes without a doc text of their own carry the empty text, in all
// three futures/options classes.
ClassSpec PyClass<FutOptOrderResult>::spec() {
    return record_class<FutOptOrderResult>({.text = true, .missing_doc = MissingDoc::EmptyText});
}

// No text form of its own: Python's default object text.
ClassSpec PyClass<FutOptOrderDetail>::spec() {
    return record_class<FutOptOrderDetail>({.missing_doc = MissingDoc::EmptyText});
}

PyObject* into_py_object(FutOptOrderResult record) { return into_py_object<FutOptOrderResult>(std::move(record)); }
PyObject* into_py_object(FutOptOrderDetail record) { return into_py_object<FutOptOrderDetail>(std::move(record)); }

}  // namespace kestal_velm
