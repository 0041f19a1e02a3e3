// The extension module `_kestal_velm`: its entry point, the registration of
// its classes and `version()`.
#include <atomic>

#include "kestal/constants.hpp"
#include "kestal/settings.hpp"
#include "py_enums.hpp"
#include "py_model.hpp"

namespace kestal_velm {

// The market-data service's three fixed URLs, as static methods.
struct TarvoRealtime {};

template <> struct PyClass<TarvoRealtime> {
    static constexpr std::string_view python_name = "TarvoRealtime";
    static ClassSpec spec();
};

namespace {

namespace m = sdk_core::kestal::models;
namespace settings = sdk_core::kestal::settings;

template <std::string (*Url)()> PyObject* static_url(PyObject*, PyObject*) noexcept {
    return guard<PyObject*>(nullptr, [] { return text_to_py(Url()); });
}

}  // namespace

ClassSpec PyClass<TarvoRealtime>::spec() {
    ClassSpec s;
    s.name = std::string(python_name);
    s.methods = {
        {"realtime_rest_url", "()", "", &static_url<&settings::realtime_rest_url>, METH_NOARGS | METH_STATIC},
        {"realtime_ws_normal_url", "()", "", &static_url<&settings::realtime_ws_normal_url>,
         METH_NOARGS | METH_STATIC},
        {"realtime_ws_speed_url", "()", "", &static_url<&settings::realtime_ws_speed_url>,
         METH_NOARGS | METH_STATIC},
    };
    return s;
}

namespace {

std::atomic<bool> g_initialised{false};

PyObject* version(PyObject*, PyObject*) noexcept {
    return guard<PyObject*>(nullptr, [] { return text_to_py(sdk_core::kestal::kSdkVersion); });
}

PyMethodDef g_version_def = {"version", &version, METH_NOARGS, "version()\n--\n\n"};

PyObject* make_version() {
    Ref module_name = Ref::steal(PyUnicode_FromString("_kestal_velm"));
    if (!module_name) return nullptr;
    return PyCFunction_NewEx(&g_version_def, nullptr, module_name.get());
}

template <class T> PyObject* make_class() {
    PyTypeObject* type = type_object<T>();
    if (type == nullptr) return nullptr;
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

struct Registration {
    const char* name;
    PyObject* (*make)();  // new reference, or null with the error set
};

// What the module holds, in this order; each name also goes into `__all__`.
// The API classes and the conditional-order input records take their places
// in this list as they are written (marked below).
constexpr Registration kRegistrations[] = {
    // CoreSDK
    {"Order", &make_class<Order>},
    {"TimeInForce", &make_class<m::TimeInForce>},
    {"OrderType", &make_class<m::OrderType>},
    {"PriceType", &make_class<m::PriceType>},
    {"MarketType", &make_class<m::MarketType>},
    {"BSAction", &make_class<m::BSAction>},
    {"CallPut", &make_class<m::CallPut>},
    {"TarvoRealtime", &make_class<TarvoRealtime>},
    // Condition
    {"TriggerContent", &make_class<m::TriggerContent>},
    {"TradingType", &make_class<m::TradingType>},
    {"Operator", &make_class<m::Operator>},
    {"TimeSliceOrderType", &make_class<m::TimeSliceOrderType>},
    {"StopSign", &make_class<m::StopSign>},
    // TPSLOrder
    // TPSLWrapper
    // ConditionOrder
    {"ConditionMarketType", &make_class<m::ConditionMarketType>},
    {"ConditionOrderType", &make_class<m::ConditionOrderType>},
    {"ConditionPriceType", &make_class<m::ConditionPriceType>},
    // ConditionDayTrade
    {"ConditionStatus", &make_class<m::ConditionStatus>},
    // SplitDescription
    // TrailOrder
    {"Direction", &make_class<m::Direction>},
    {"HistoryStatus", &make_class<m::HistoryStatus>},
    {"version", &make_version},
};

// Appends the name to `__all__` (made at the first addition), then sets the
// module attribute.
bool add_to_module(PyObject* module, const char* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
    return PyObject_SetAttrString(module, name, value) == 0;
}

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_kestal_velm",
    "The trading SDK's extension module. Its entry point is PyInit__kestal_velm, so the shared "
    "library must keep the file name _kestal_velm (with the interpreter's extension suffix).",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* init_module() {
    Ref module = Ref::steal(PyModule_Create(&g_module_def));
    if (!module) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        }
        return nullptr;
    }
    if (g_initialised.exchange(true)) {
        PyErr_SetString(PyExc_ImportError,
                        "PyInit__kestal_velm may only be run once per interpreter process");
        return nullptr;
    }
    for (const Registration& r : kRegistrations) {
        Ref value = Ref::steal(r.make());
        if (!value || !add_to_module(module.get(), r.name, value.get())) return nullptr;
    }
    return module.release();
}

}  // namespace

}  // namespace kestal_velm

PyMODINIT_FUNC PyInit__kestal_velm(void) {
    return kestal_velm::guard<PyObject*>(nullptr, [] { return kestal_velm::init_module(); });
}
