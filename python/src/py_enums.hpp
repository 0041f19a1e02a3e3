// Every order-vocabulary enum as a Python class, from one template: the
// class attributes (one member per variant, in variant order), the text form
// "Class.Variant", int(), and == / != against the same class or an integer.
#pragma once

#include "pyclass.hpp"

namespace kestal_velm {

using sdk_core::kestal::models::EnumNames;
using sdk_core::kestal::models::text_form::NamedEnum;

template <NamedEnum E> PyObject* enum_repr(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        auto borrowed = SharedBorrow<E>::take(self);
        if (!borrowed) return nullptr;
        std::string text(EnumNames<E>::type_name);
        text.push_back('.');
        text.append(sdk_core::kestal::models::debug_name(*borrowed));
        return text_to_py(text);
    });
}

template <NamedEnum E> PyObject* enum_int(PyObject* self) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        auto borrowed = SharedBorrow<E>::take(self);
        if (!borrowed) return nullptr;
        return PyLong_FromLong(static_cast<long>(*borrowed));
    });
}

// == and != take an integer (through __index__, fitting in 64 bits) or a
// member of the same class; anything else, and every ordering, declines.
template <NamedEnum E> PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        auto borrowed = SharedBorrow<E>::take(self);
        if (!borrowed) return nullptr;
        const long long mine = static_cast<long long>(*borrowed);
        std::optional<long long> theirs;
        if (PyIndex_Check(other)) {
            if (Ref index = Ref::steal(PyNumber_Index(other))) {
                int overflow = 0;
                const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
                if (overflow == 0 && !(v == -1 && PyErr_Occurred())) theirs = v;
            }
            PyErr_Clear();
        }
        if (!theirs) {
            PyTypeObject* type = type_object_or_fail<E>();
            if (type == nullptr) return nullptr;
            if (Py_TYPE(other) == type || PyType_IsSubtype(Py_TYPE(other), type)) {
                theirs = static_cast<long long>(record_of<E>(other));
            }
        }
        if (!theirs) Py_RETURN_NOTIMPLEMENTED;
        const bool equal = mine == *theirs;
        return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
    });
}

template <NamedEnum E> struct PyClass<E> {
    static constexpr std::string_view python_name = EnumNames<E>::type_name;

    static ClassSpec spec() {
        ClassSpec s;
        s.name = std::string(python_name);
        s.repr = &enum_repr<E>;
        s.richcompare = &enum_richcompare<E>;
        s.to_int = &enum_int<E>;
        for (std::string_view name : EnumNames<E>::names) s.members.emplace_back(name);
        return s;
    }

    // One class attribute per variant, in variant order.
    static bool populate(PyTypeObject* type) {
        const auto& names = EnumNames<E>::names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            Ref member = Ref::steal(new_in_type<E>(type, static_cast<E>(i)));
            if (!member) return false;
            const std::string name(names[i]);
            if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), name.c_str(), member.get()) < 0) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace kestal_velm
