// `_kestal_velm_testing`: a module for the Python tests only, never installed
// with the package. The records that only pushed notices carry (the
// futures/options order and fill) reach no Python program through the
// package itself, so the tests make them here from JSON text, through the
// same conversion and the same argument maker as the callback dispatcher.
//
// It links its own copy of the binding layer: its classes (the record and
// enum classes below) are not those of `_kestal_velm`, so the tests take the
// enum members they assign from this module.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "callback.hpp"
#include "kestal/push.hpp"
#include "method.hpp"
#include "py_enums.hpp"
#include "py_records.hpp"

namespace kestal_velm {
namespace {

namespace kestal = sdk_core::kestal;
namespace m = sdk_core::kestal::models;

// The (message text or None, record) pair that the callable of slot `kind`
// (3 new order, 4 changed order, 5 fill) receives for a notice whose body is
// `body`. A body that does not read as its record raises ValueError with the
// decoding text.
constexpr auto kPushArguments = function(
    "push_arguments",
    [](std::int64_t kind, std::string body) -> PyObject* {
        kestal::PushKind push;
        switch (kind) {
            case 3: push = kestal::PushKind::FutOptOrderNew; break;
            case 4: push = kestal::PushKind::FutOptOrderChanged; break;
            case 5: push = kestal::PushKind::FutOptFilled; break;
            default: return raise(PyExc_ValueError, "kind must be 3, 4 or 5");
        }
        auto value = nlohmann::json::parse(body, nullptr, false);
        if (value.is_discarded()) return raise(PyExc_ValueError, "not JSON text");
        auto message = kestal::convert_push(push, std::move(value));
        if (!message) return raise(PyExc_ValueError, message.error().display());
        return callback_arguments(std::move(*message));
    },
    args("kind", "body"));

template <class T> PyObject* class_of() {
    PyTypeObject* type = type_object<T>();
    if (type == nullptr) return nullptr;
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

struct Entry {
    const char* name;
    PyObject* (*make)();
};

PyObject* make_push_arguments() {
    Ref module_name = Ref::steal(PyUnicode_FromString("_kestal_velm_testing"));
    if (!module_name) return nullptr;
    return PyCFunction_NewEx(function_def<kPushArguments>(), nullptr, module_name.get());
}

constexpr Entry kEntries[] = {
    {"push_arguments", &make_push_arguments},
    {"FutOptOrderResult", &class_of<m::FutOptOrderResult>},
    {"FutOptOrderDetail", &class_of<m::FutOptOrderDetail>},
    {"FutOptFilledData", &class_of<m::FutOptFilledData>},
    {"BSAction", &class_of<m::BSAction>},
    {"CallPut", &class_of<m::CallPut>},
    {"FutOptMarketType", &class_of<m::FutOptMarketType>},
    {"FutOptOrderType", &class_of<m::FutOptOrderType>},
    {"FutOptPriceType", &class_of<m::FutOptPriceType>},
    {"TimeInForce", &class_of<m::TimeInForce>},
};

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "_kestal_velm_testing", "Test-only access to the futures/options records.", 0,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* init_module() {
    Ref module = Ref::steal(PyModule_Create(&g_module_def));
    if (!module) return nullptr;
    for (const Entry& e : kEntries) {
        Ref value = Ref::steal(e.make());
        if (!value || PyObject_SetAttrString(module.get(), e.name, value.get()) < 0) return nullptr;
    }
    return module.release();
}

}  // namespace
}  // namespace kestal_velm

PyMODINIT_FUNC PyInit__kestal_velm_testing(void) {
    return kestal_velm::guard<PyObject*>(nullptr, [] { return kestal_velm::init_module(); });
}
