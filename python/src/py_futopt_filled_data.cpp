#include "py_futopt_filled_data.hpp"

#include "py_enums.hpp"
#include "py_record.hpp"

namespace kestal_velm {

using models::FutOptFilledData;

// Its text form is the record's own: present optional values wrapped in
// "Some(...)".
ClassSpec PyClass<FutOptFilledData>::spec() {
    ClassSpec s = record_class<FutOptFilledData>(false);
    s.repr = s.str = &text_form_slot<FutOptFilledData>;
    return s;
}

PyObject* into_py_object(FutOptFilledData record) { return into_py_object<FutOptFilledData>(std::move(record)); }

}  // namespace kestal_velm
