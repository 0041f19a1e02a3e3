#include "py_futopt_filled_data.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

using models::FutOptFilledData;

// str() and repr() show the Python text form: optional values bare.
// Attributes without a doc text of their own carry the empty text.
ClassSpec PyClass<FutOptFilledData>::spec() {
    return record_class<FutOptFilledData>({.text = true, .missing_doc = MissingDoc::EmptyText});
}

PyObject* into_py_object(FutOptFilledData record) { return into_py_object<FutOptFilledData>(std::move(record)); }

}  // namespace kestal_velm
